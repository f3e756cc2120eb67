// Media with sound in the page, through a real toolkit (mediabunny) and through WebCodecs
// itself. The test hands out steps (GET /step, which waits for the next one); each step posts
// its findings to /report/<step>. Nothing here touches media before a step asks for it, so a
// step can be the web process's first media use.
'use strict';
const server = 'http://127.0.0.1:5181';

async function report(name, body) {
  await fetch(server + '/report/' + name, {method: 'POST', mode: 'no-cors', body: JSON.stringify(body)});
}

const outcome = async (fn) => {
  try { return {ok: await fn()}; } catch (e) { return {err: String(e && e.name || e), message: String(e && e.message)}; }
};

function loadToolkit() {
  if (self.Mediabunny) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = 'vendor/mediabunny.js';
    s.onload = resolve;
    s.onerror = () => reject(new Error('the toolkit did not load'));
    document.head.appendChild(s);
  });
}

// Duration, tracks, every video frame and every audio sample of a file, as the toolkit reads it.
async function inspect(source) {
  const M = Mediabunny;
  const input = new M.Input({source, formats: M.ALL_FORMATS});
  const result = {format: (await input.getFormat()).name, duration: await input.computeDuration(), tracks: []};
  for (const t of await input.getTracks()) result.tracks.push({type: t.type, codec: t.codec});
  const video = await input.getPrimaryVideoTrack();
  result.frames = 0;
  if (video) {
    for await (const s of new M.VideoSampleSink(video).samples()) {
      result.frames++;
      result.size = result.size || [s.displayWidth, s.displayHeight];
      s.close();
    }
  }
  const audio = await input.getPrimaryAudioTrack();
  result.samples = 0;
  if (audio) {
    let packets = 0;
    for await (const p of new M.EncodedPacketSink(audio).packets()) packets += p.byteLength > 0 ? 1 : 0;
    result.audioPackets = packets;
    let peak = 0;
    for await (const {buffer} of new M.AudioBufferSink(audio).buffers()) {
      result.samples += buffer.length;
      result.sampleRate = buffer.sampleRate;
      result.channels = buffer.numberOfChannels;
      for (let c = 0; c < buffer.numberOfChannels; c++) {
        const d = buffer.getChannelData(c);
        for (let i = 0; i < d.length; i++) peak = Math.max(peak, Math.abs(d[i]));
      }
    }
    result.peak = Math.round(peak * 100) / 100;
  }
  return result;
}

async function readClip(name) {
  await loadToolkit();
  return inspect(new Mediabunny.UrlSource(server + '/' + name));
}

// Two seconds of a moving canvas and a 440 Hz tone (f32-planar stereo), written and read back.
async function writeAndRead(kind) {
  await loadToolkit();
  const M = Mediabunny;
  const mp4 = kind === 'mp4';
  const output = new M.Output({format: mp4 ? new M.Mp4OutputFormat() : new M.WebMOutputFormat(), target: new M.BufferTarget()});
  const canvas = new OffscreenCanvas(320, 240);
  const g = canvas.getContext('2d');
  const video = new M.CanvasSource(canvas, {codec: mp4 ? 'avc' : 'vp9', bitrate: 1e6});
  const audio = new M.AudioSampleSource({codec: mp4 ? 'aac' : 'opus', bitrate: 128000});
  output.addVideoTrack(video, {frameRate: 30});
  output.addAudioTrack(audio);
  await output.start();
  const fps = 30, rate = 48000, perFrame = rate / fps;
  for (let i = 0; i < 2 * fps; i++) {
    g.fillStyle = `rgb(${i * 4}, 90, 160)`;
    g.fillRect(0, 0, 320, 240);
    g.fillStyle = 'white';
    g.fillRect(i * 4, 100, 40, 40);
    await video.add(i / fps, 1 / fps);
    const data = new Float32Array(perFrame * 2);
    for (let c = 0; c < 2; c++) {
      for (let k = 0; k < perFrame; k++) data[c * perFrame + k] = 0.5 * Math.sin(2 * Math.PI * 440 * (i * perFrame + k) / rate);
    }
    const sample = new M.AudioSample({data, format: 'f32-planar', numberOfChannels: 2, sampleRate: rate, timestamp: i / fps});
    await audio.add(sample);
    sample.close();
  }
  await output.finalize();
  const bytes = output.target.buffer;
  return Object.assign({bytes: bytes.byteLength}, await inspect(new M.BufferSource(bytes)));
}

// Every layout pair of AudioData.copyTo, whole and in part, checked sample by sample. Written to
// run as it stands in a worker too. `fromFrameZero`: leave out the converting copies from a frame
// offset of an interleaved source (the shell carries those out on the page only).
function copyTable(fromFrameZero) {
  const formats = ['f32', 'f32-planar', 's16', 's16-planar'];
  const frames = 6, channels = 2;
  // Sample values as floats, one per (channel, frame), exactly representable in s16 too.
  const value = (c, f) => ((c * frames + f) * 1111 - 6000) / 32768;
  const isPlanar = (fmt) => fmt.endsWith('-planar');
  const isS16 = (fmt) => fmt.startsWith('s16');
  function make(fmt) {
    const data = isS16(fmt) ? new Int16Array(frames * channels) : new Float32Array(frames * channels);
    for (let c = 0; c < channels; c++) {
      for (let f = 0; f < frames; f++) {
        const at = isPlanar(fmt) ? c * frames + f : f * channels + c;
        data[at] = isS16(fmt) ? Math.round(value(c, f) * 32768) : value(c, f);
      }
    }
    return new AudioData({format: fmt, sampleRate: 48000, numberOfFrames: frames, numberOfChannels: channels, timestamp: 0, data});
  }
  const rows = [];
  for (const src of formats) {
    for (const dst of [null, ...formats]) {
      const out = dst || src;
      for (const part of [null, {frameOffset: 1, frameCount: 3}]) {
        for (let plane = 0; plane < (isPlanar(out) ? channels : 1); plane++) {
          if (fromFrameZero && part && dst && dst !== src && !isPlanar(src)) continue;
          const row = {src, dst: dst || 'same', plane, part: !!part};
          try {
            const data = make(src);
            const options = Object.assign({planeIndex: plane}, part || {});
            if (dst) options.format = dst;
            const first = part ? part.frameOffset : 0, count = part ? part.frameCount : frames;
            const per = isPlanar(out) ? 1 : channels;
            const size = data.allocationSize(options);
            const want = count * per * (isS16(out) ? 2 : 4);
            if (size !== want) throw new Error(`allocationSize ${size}, expected ${want}`);
            // Room for one element more, which must stay untouched.
            const Kind = isS16(out) ? Int16Array : Float32Array;
            const target = new Kind(count * per + 1).fill(isS16(out) ? 12345 : 7.5);
            data.copyTo(target, options);
            data.close();
            const bad = [];
            for (let f = 0; f < count; f++) {
              for (let k = 0; k < per; k++) {
                const c = isPlanar(out) ? plane : k;
                const expected = isS16(out) ? Math.round(value(c, first + f) * 32768) : value(c, first + f);
                const got = target[f * per + k];
                // WebKit scales positive s16 by 1/32767, negative by 1/32768.
                const tolerance = isS16(out) ? 1 : isS16(src) ? 1e-4 : 1e-6;
                if (Math.abs(got - expected) > tolerance) bad.push([f, c, got, expected]);
              }
            }
            if (target[count * per] !== (isS16(out) ? 12345 : 7.5)) bad.push(['past the end', target[count * per]]);
            row.ok = bad.length === 0;
            if (bad.length) row.bad = bad.slice(0, 4);
          } catch (e) {
            row.ok = false;
            row.err = String(e && e.message || e);
          }
          rows.push(row);
        }
      }
    }
  }
  return rows;
}

function inWorker(source) {
  const worker = new Worker(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})));
  return new Promise((resolve) => {
    worker.onmessage = (e) => { resolve(e.data); worker.terminate(); };
    worker.onerror = (e) => { resolve({err: String(e.message)}); worker.terminate(); };
  });
}

// A frame of another origin (the test's server) converts a copy from a frame offset: the fault
// this triggers ends the web process the page shares with it.
function remoteFrameCopy() {
  return new Promise((resolve) => {
    addEventListener('message', (e) => resolve({frame: e.data, origin: e.origin}), {once: true});
    const frame = document.createElement('iframe');
    frame.src = server + '/remote-copy.html';
    document.body.appendChild(frame);
  });
}

// The first media use is a codec's static method; the wrapped constructors keep what the page
// can see of them.
async function constructorsAsTheEngineHasThem() {
  const supported = (await VideoDecoder.isConfigSupported({codec: 'vp8'})).supported &&
      (await AudioEncoder.isConfigSupported({codec: 'opus', sampleRate: 48000, numberOfChannels: 2})).supported;
  const data = new AudioData({format: 'f32', sampleRate: 48000, numberOfFrames: 2, numberOfChannels: 1,
                              timestamp: 0, data: new Float32Array([0.25, 0.5])});
  class Trimmed extends AudioData {}
  const sub = new Trimmed({format: 'f32', sampleRate: 48000, numberOfFrames: 1, numberOfChannels: 1,
                           timestamp: 0, data: new Float32Array([1])});
  const out = new Float32Array(2);
  data.copyTo(out, {planeIndex: 0});
  const result = {
    supported,
    instance: data instanceof AudioData,
    constructor: data.constructor === AudioData,
    prototype: Object.getPrototypeOf(data) === AudioData.prototype,
    name: AudioData.name,
    subclass: sub instanceof Trimmed && sub instanceof AudioData && sub.numberOfFrames === 1,
    copied: Array.from(out),
    notCallable: (() => { try { AudioData(); return false; } catch (e) { return e instanceof TypeError; } })(),
  };
  data.close();
  sub.close();
  return result;
}

// Media elements reading the shell's own files: a tone (MP3) and a clip (H.264 + AAC in MP4).
const tone = 'vexa://localhost/clips/tone.mp3';
const clip = 'clips/clip.mp4';

const once = (target, name) => new Promise((resolve) => target.addEventListener(name, resolve, {once: true}));

// Plays until currentTime has moved on; what the element went through, or its error code.
async function playsThrough(element) {
  element.muted = true;
  // A parsed element may have got that far before anyone listened.
  const outcome = element.error ? 'error' : element.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA ? 'canplay' :
      await Promise.race([once(element, 'canplay').then(() => 'canplay'), once(element, 'error').then(() => 'error')]);
  if (outcome === 'error') return {error: element.error && element.error.code};
  await element.play();
  while (element.currentTime < 0.3 && !element.error) await once(element, 'timeupdate');
  const result = {canplay: true, advanced: element.currentTime >= 0.3, duration: Math.round(element.duration * 10) / 10};
  element.pause();
  return result;
}

// The error code of an address that must not play.
async function refused(address) {
  const element = document.createElement('audio');
  element.src = address;
  const outcome = await Promise.race([once(element, 'error').then(() => 'error'), once(element, 'canplay').then(() => 'canplay')]);
  return outcome === 'error' ? element.error.code : outcome;
}

const ways = {
  src: () => { const a = document.createElement('audio'); a.src = tone; return a; },
  setAttribute: () => { const a = document.createElement('audio'); a.setAttribute('src', 'clips/tone.mp3'); return a; },
  source: () => {
    const a = document.createElement('audio');
    const s = document.createElement('source');
    s.src = tone;
    s.type = 'audio/mpeg';
    a.appendChild(s);
    return a;
  },
  innerHTML: () => {
    const holder = document.createElement('div');
    holder.innerHTML = `<video src="${clip}" muted></video>`;
    document.body.appendChild(holder);
    return holder.firstChild;
  },
  newAudio: () => new Audio(tone),
};

async function elementWays() {
  const result = {};
  for (const [name, make] of Object.entries(ways)) result[name] = await playsThrough(make());
  // Written into the markup of a page of the same origin.
  const frame = document.createElement('iframe');
  frame.src = 'player.html';
  const loaded = once(frame, 'load');
  document.body.appendChild(frame);
  await loaded;
  result.parsed = await playsThrough(frame.contentDocument.querySelector('audio'));
  // Four at once.
  const together = await Promise.all([ways.src(), ways.newAudio(), ways.innerHTML(), ways.source()].map(playsThrough));
  result.together = together.every((r) => r.advanced);
  return result;
}

async function elementSeek() {
  const video = document.createElement('video');
  video.src = clip;
  video.muted = true;
  document.body.appendChild(video);
  await once(video, 'canplay');
  video.currentTime = 2.5;
  await once(video, 'seeked');
  const landed = video.currentTime;
  await video.play();
  while (video.currentTime < 2.8 && !video.error) await once(video, 'timeupdate');
  video.pause();
  return {landed, playedOn: video.currentTime >= 2.8, duration: Math.round(video.duration * 10) / 10};
}

async function elementRefusals() {
  const result = {};
  for (const address of ['clips/missing.mp3', 'vexa://localhost/%2e%2e/%2e%2e/etc/hostname',
                         'vexa://localhost/clips/..%2f..%2f..%2fetc%2fhostname', 'vexa://localhost/',
                         'vexa://other/clips/tone.mp3']) {
    result[address] = await refused(address);
  }
  return result;
}

async function elementCanvas() {
  const video = document.createElement('video');
  video.src = clip;
  video.muted = true;
  document.body.appendChild(video);
  await once(video, 'canplay');
  await video.play();
  while (video.currentTime < 0.2) await once(video, 'timeupdate');
  video.pause();
  const canvas = document.createElement('canvas');
  canvas.width = 320;
  canvas.height = 240;
  const g = canvas.getContext('2d');
  g.drawImage(video, 0, 0);
  const pixel = Array.from(g.getImageData(10, 10, 1, 1).data);
  return {size: [video.videoWidth, video.videoHeight], lit: pixel[0] + pixel[1] + pixel[2] > 100};
}

// Whether an element got ready to play ('canplay') or failed (its error code).
function ready(element) {
  if (element.error) return Promise.resolve(element.error.code);
  if (element.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA) return Promise.resolve('canplay');
  return Promise.race([once(element, 'canplay').then(() => 'canplay'),
                       once(element, 'error').then(() => element.error.code)]);
}

function newTone() {
  const element = new Audio(tone);
  element.muted = true;
  return element;
}

// Elements of one entry made and dropped round after round, as the editor's interface sounds and
// clip previews do: one of each round seeks first; two are let go by emptying their source, the
// others are left to the collector (which keeps their streams until it runs). Then one more plays.
async function elementChurn() {
  const rounds = 12, perRound = 10;
  let readied = 0, seeked = 0;
  const errors = [];
  for (let round = 0; round < rounds; round++) {
    const made = Array.from({length: perRound}, newTone);
    for (const outcome of await Promise.all(made.map(ready))) {
      if (outcome === 'canplay') readied++;
      else errors.push(outcome);
    }
    if (!made[0].error) {
      made[0].currentTime = 1.5;
      await once(made[0], 'seeked');
      seeked++;
    }
    for (const element of made.slice(0, 2)) {
      element.removeAttribute('src');
      element.load();
    }
  }
  return {ready: readied, seeked, errors, last: await playsThrough(newTone())};
}

// More elements of one entry at once than the UI process serves streams to one web process: the
// streams idle the longest are closed and opened again when their elements read, so every one
// gets ready, and then seeks (reading again) and plays on.
async function elementBound() {
  const made = Array.from({length: 72}, newTone);
  const outcomes = await Promise.all(made.map(ready));
  let seeked = 0;
  for (const element of made) {
    if (element.error) continue;
    element.currentTime = 1.0 + (seeked % 10) / 10;
    await Promise.race([once(element, 'seeked'), once(element, 'error')]);
    if (!element.error) seeked++;
  }
  const errors = made.filter((element) => element.error).map((element) => element.error.code);
  return {ready: outcomes.filter((o) => o === 'canplay').length, seeked, errors, last: await playsThrough(made[0])};
}

// A first media use made while the test holds GStreamer's start: said first (without waiting
// for an answer), so the test lets the start go on once the use is under way.
function saidFirst(name, use) {
  fetch(server + '/report/' + name + '-started', {method: 'POST', mode: 'no-cors', body: '{}'});
  return use();
}

function audioDataCopy() {
  const data = new AudioData({format: 'f32', sampleRate: 48000, numberOfFrames: 2, numberOfChannels: 1,
                              timestamp: 0, data: new Float32Array([0.25, 0.5])});
  const out = new Float32Array(2);
  data.copyTo(out, {planeIndex: 0});
  data.close();
  return Array.from(out);
}

// Frames that take this page's origin without an address of it (about:blank, srcdoc, blob:)
// play an entry.
async function ownOriginFrames() {
  const result = {};
  for (const kind of ['blank', 'srcdoc', 'blob']) {
    const child = document.createElement('iframe');
    const html = '<audio src="vexa://localhost/clips/tone.mp3"></audio>';
    if (kind === 'srcdoc') child.srcdoc = html;
    else if (kind === 'blob') child.src = URL.createObjectURL(new Blob([html], {type: 'text/html'}));
    const loaded = kind === 'blank' ? Promise.resolve() : once(child, 'load');
    document.body.appendChild(child);
    await loaded;
    if (kind === 'blank') child.contentDocument.body.innerHTML = html;
    result[kind] = await playsThrough(child.contentDocument.querySelector('audio'));
  }
  return result;
}

// A document of another origin tries the app's entries and reports itself, from a frame of this
// page or as the top page in its place.
function remoteFrame(name) {
  const frame = document.createElement('iframe');
  frame.src = server + '/remote-play.html?report=' + name;
  document.body.appendChild(frame);
  return new Promise(() => {});
}

function remoteTop(name) {
  location.href = server + '/remote-play.html?report=' + name;
  return new Promise(() => {});
}

const steps = {
  // The first media use of this web process is a worker's decoder.
  'worker-first': () => new Promise((resolve) => {
    const worker = new Worker('worker-decode.js');
    worker.onmessage = (e) => resolve(e.data);
    worker.onerror = (e) => resolve({err: String(e.message)});
    worker.postMessage(server + '/clip.mp4');
  }),
  'copy-table': async () => ({page: copyTable(false), worker: await inWorker(`postMessage((${copyTable})(true));`)}),
  'read-mp4': () => readClip('clip.mp4'),
  'read-webm': () => readClip('clip.webm'),
  'write-mp4': () => writeAndRead('mp4'),
  'write-webm': () => writeAndRead('webm'),
  'remote-frame-copy': remoteFrameCopy,
  'constructors': constructorsAsTheEngineHasThem,
  'element-ways': elementWays,
  'element-seek': elementSeek,
  'element-refusals': elementRefusals,
  'element-canvas': elementCanvas,
  'element-missing': () => refused(tone),
  'element-churn': elementChurn,
  'element-bound': elementBound,
  'early-audio': () => saidFirst('early-audio', audioDataCopy),
  'early-worker': () => saidFirst('early-worker', steps['worker-first']),
  'own-origin-frames': ownOriginFrames,
  'remote-frame-play': () => remoteFrame('remote-frame-play'),
  'remote-top-play': () => remoteTop('remote-top-play'),
};

// One step per start of the shell: once it has reported, the page asks for no other, so a page
// that is being shut down cannot take the next shell's step.
(async () => {
  for (;;) {
    const step = await (await fetch(server + '/step')).text();
    if (!step) continue;
    const run = steps[step];
    await report(step, run ? await outcome(run) : {err: 'no step ' + step});
    return;
  }
})();
