// Probes the web platform the shell gives its page and reports to the test's server. The test
// hands out steps (GET /step, which waits for the next one); every step posts its findings to
// /report/<step>.
'use strict';
const server = 'http://127.0.0.1:5180';

async function report(name, body) {
  await fetch(server + '/report/' + name, {method: 'POST', mode: 'no-cors', body: JSON.stringify(body)});
}

const outcome = async (fn) => {
  try { return {ok: await fn()}; } catch (e) { return {err: String(e && e.name || e)}; }
};

function openDb() {
  return new Promise((resolve, reject) => {
    const r = indexedDB.open('probe-db', 1);
    r.onupgradeneeded = () => r.result.createObjectStore('kv');
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

async function idbPut(key, value) {
  const db = await openDb();
  await new Promise((resolve, reject) => {
    const tx = db.transaction('kv', 'readwrite');
    tx.objectStore('kv').put(value, key);
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  db.close();
}

async function idbGet(key) {
  const db = await openDb();
  const value = await new Promise((resolve, reject) => {
    const r = db.transaction('kv').objectStore('kv').get(key);
    r.onsuccess = () => resolve(r.result === undefined ? null : r.result);
    r.onerror = () => reject(r.error);
  });
  db.close();
  return value;
}

async function opfsWrite(name, text) {
  const dir = await navigator.storage.getDirectory();
  const file = await dir.getFileHandle(name, {create: true});
  const writable = await file.createWritable();
  await writable.write(text);
  await writable.close();
}

async function opfsRead(name) {
  const dir = await navigator.storage.getDirectory();
  const file = await (await dir.getFileHandle(name)).getFile();
  return await file.text();
}

// A worker's synchronous access handle on the origin-private file system.
function accessHandleInWorker() {
  const source = `onmessage = async () => {
    const exposed = typeof FileSystemFileHandle.prototype.createSyncAccessHandle;
    try {
      const dir = await navigator.storage.getDirectory();
      const handle = await (await dir.getFileHandle('sync.bin', {create: true})).createSyncAccessHandle();
      handle.write(new TextEncoder().encode('sync'), {at: 0});
      handle.flush();
      const size = handle.getSize();
      handle.close();
      postMessage({exposed, ok: size});
    } catch (e) { postMessage({exposed, err: String(e && e.name || e), message: String(e && e.message)}); }
  };`;
  const worker = new Worker(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})));
  return new Promise((resolve) => {
    worker.onmessage = (e) => { resolve(e.data); worker.terminate(); };
    worker.onerror = (e) => { resolve({err: String(e.message)}); worker.terminate(); };
    worker.postMessage(null);
  });
}

const decoders = {
  h264: {codec: 'avc1.42E01E'}, hevc: {codec: 'hvc1.1.6.L93.B0'}, vp8: {codec: 'vp8'}, vp9: {codec: 'vp09.00.10.08'},
  av1: {codec: 'av01.0.04M.08'},
};
const audioDecoders = {
  aac: {codec: 'mp4a.40.2', sampleRate: 48000, numberOfChannels: 2}, opus: {codec: 'opus', sampleRate: 48000, numberOfChannels: 2},
  mp3: {codec: 'mp3', sampleRate: 44100, numberOfChannels: 2},
};
const encoders = {
  h264: {codec: 'avc1.42E01E', width: 640, height: 480, bitrate: 1e6, framerate: 30},
  vp9: {codec: 'vp09.00.10.08', width: 640, height: 480, bitrate: 1e6, framerate: 30},
};
const audioEncoders = {
  aac: {codec: 'mp4a.40.2', sampleRate: 48000, numberOfChannels: 2, bitrate: 128000},
  opus: {codec: 'opus', sampleRate: 48000, numberOfChannels: 2, bitrate: 128000},
};

async function supported(kind, configs) {
  const out = {};
  for (const [name, config] of Object.entries(configs)) {
    out[name] = typeof kind === 'undefined' ? 'absent' : await kind.isConfigSupported(config).then((r) => r.supported, (e) => String(e.name));
  }
  return out;
}

async function decodeClip() {
  const tracks = readMp4(await (await fetch(server + '/clip.mp4')).arrayBuffer());
  const video = tracks.find((t) => t.codecType === 'avc1');
  const audio = tracks.find((t) => t.codecType === 'mp4a');
  const frames = [];
  const vd = new VideoDecoder({output: (f) => { frames.push([f.codedWidth, f.codedHeight]); f.close(); }, error: (e) => frames.push(String(e))});
  vd.configure({codec: video.codec, description: video.description});
  for (const s of video.samples) vd.decode(new EncodedVideoChunk({type: s.key ? 'key' : 'delta', timestamp: s.timestamp, duration: s.duration, data: s.data}));
  await vd.flush();
  let audioFrames = 0;
  const chunks = [];
  const ad = new AudioDecoder({output: (a) => { audioFrames += a.numberOfFrames; chunks.push(a.sampleRate); a.close(); }, error: (e) => chunks.push(String(e))});
  ad.configure({codec: audio.codec, sampleRate: audio.sampleRate, numberOfChannels: audio.channels, description: audio.description});
  for (const s of audio.samples) ad.decode(new EncodedAudioChunk({type: 'key', timestamp: s.timestamp, duration: s.duration, data: s.data}));
  await ad.flush();
  return {videoCodec: video.codec, videoSamples: video.samples.length, frames: frames.length, size: frames[0],
          audioCodec: audio.codec, audioSamples: audio.samples.length, audioData: chunks.length, audioFrames,
          sampleRate: chunks[0]};
}

async function encodeFrames() {
  const chunks = [];
  const encoder = new VideoEncoder({output: (c) => chunks.push(c.type), error: (e) => chunks.push(String(e))});
  encoder.configure(encoders.h264);
  const canvas = new OffscreenCanvas(640, 480);
  const g = canvas.getContext('2d');
  for (let i = 0; i < 10; i++) {
    g.fillStyle = `rgb(${i * 25}, 80, 160)`;
    g.fillRect(0, 0, 640, 480);
    const frame = new VideoFrame(canvas, {timestamp: i * 33333});
    encoder.encode(frame, {keyFrame: i === 0});
    frame.close();
  }
  await encoder.flush();
  const audioChunks = [];
  const aenc = new AudioEncoder({output: (c) => audioChunks.push(c.byteLength), error: (e) => audioChunks.push(String(e))});
  aenc.configure(audioEncoders.aac);
  const samples = new Float32Array(48000 * 2);
  for (let i = 0; i < samples.length; i++) samples[i] = Math.sin(i / 20) * 0.3;
  aenc.encode(new AudioData({format: 'f32', sampleRate: 48000, numberOfFrames: 48000, numberOfChannels: 2, timestamp: 0, data: samples}));
  await aenc.flush();
  return {video: chunks, audio: audioChunks.length};
}

function playClip() {
  return new Promise((resolve) => {
    const v = document.createElement('video');
    v.muted = true;
    v.onerror = () => resolve({err: v.error ? v.error.code : 'error'});
    v.ontimeupdate = () => { if (v.currentTime > 0.2) { resolve({ok: {width: v.videoWidth, height: v.videoHeight}}); v.pause(); } };
    v.src = server + '/clip.mp4';
    document.body.appendChild(v);
    v.play().catch((e) => resolve({err: String(e.name)}));
  });
}

async function capture(constraints) {
  const stream = await navigator.mediaDevices.getUserMedia(constraints);
  const kinds = stream.getTracks().map((t) => t.kind).sort();
  stream.getTracks().forEach((t) => t.stop());
  return kinds;
}

function download(name, text) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], {type: 'application/octet-stream'}));
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
}

async function readStorage() {
  return {
    local: localStorage.getItem('probe-local'), idb: await idbGet('probe-idb'), opfs: await outcome(() => opfsRead('probe.txt')),
    beforeClose: localStorage.getItem('before-close'), beforeCloseIdb: await idbGet('before-close'),
    pagehide: localStorage.getItem('pagehide'),
  };
}

const steps = {
  async platform() {
    return {
      storage: typeof navigator.storage, estimate: await outcome(async () => typeof (await navigator.storage.estimate()).quota),
      opfs: await outcome(async () => { await opfsWrite('probe-platform.txt', 'abc'); return await opfsRead('probe-platform.txt'); }),
      accessHandle: await accessHandleInWorker(),
      videoDecoders: await supported(window.VideoDecoder, decoders),
      audioDecoders: await supported(window.AudioDecoder, audioDecoders),
      videoEncoders: await supported(window.VideoEncoder, encoders),
      audioEncoders: await supported(window.AudioEncoder, audioEncoders),
      canPlayMp4: document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E, mp4a.40.2"'),
      decode: await outcome(decodeClip), encode: await outcome(encodeFrames), play: await playClip(),
    };
  },
  async write() {
    localStorage.setItem('probe-local', 'kept');
    await idbPut('probe-idb', {kept: true});
    await opfsWrite('probe.txt', 'kept in the private file system');
    return 'written';
  },
  read: readStorage,
  // A write right before the exit: the test ends the shell as soon as it hears of it.
  async 'write-then-exit'() {
    const token = String(Date.now());
    addEventListener('pagehide', () => localStorage.setItem('pagehide', token));
    await idbPut('before-close', token);
    localStorage.setItem('before-close', token);
    return token;
  },
  async capture() {
    const mic = await outcome(() => capture({audio: true}));
    const again = await outcome(() => capture({audio: true}));
    const camera = await outcome(() => capture({video: true}));
    return {mic, again, camera};
  },
  // The same window showing a page of another origin, which asks for the microphone itself.
  'capture-remote': async () => { location.href = server + '/remote-capture'; },
  'download-first': async () => download('probe report.txt', 'first'),
  'download-second': async () => download('probe report.txt', 'second'),
  'download-escape': async () => download('../../escape.txt', 'plain'),
  // The server breaks this one off half-way; a frame of its own keeps the page where it is.
  'download-broken': async () => {
    const frame = document.createElement('iframe');
    frame.src = server + '/broken';
    document.body.appendChild(frame);
  },
};

// Steps run one after another, as the test hands them out.
(async () => {
  for (;;) {
    const step = await (await fetch(server + '/step')).text();
    if (!step) continue;
    const run = steps[step];
    await report(step, run ? await outcome(run) : {err: 'no step ' + step});
  }
})();
