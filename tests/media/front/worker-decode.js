// The worker's own media: encodes canvas frames with a VideoEncoder and decodes them again, then
// decodes every video frame of the clip with a VideoDecoder (the toolkit only splits the file
// into packets).
'use strict';
importScripts('vendor/mediabunny.js');

async function roundTrip() {
  const chunks = [];
  const errors = [];
  const encoder = new VideoEncoder({output: (c) => chunks.push(c), error: (x) => errors.push(String(x))});
  encoder.configure({codec: 'vp8', width: 64, height: 64, bitrate: 200000, framerate: 30});
  const canvas = new OffscreenCanvas(64, 64);
  const g = canvas.getContext('2d');
  for (let i = 0; i < 10; i++) {
    g.fillStyle = `rgb(${i * 25}, 100, 200)`;
    g.fillRect(0, 0, 64, 64);
    const frame = new VideoFrame(canvas, {timestamp: i * 33333});
    encoder.encode(frame, {keyFrame: i === 0});
    frame.close();
  }
  await encoder.flush();
  let frames = 0;
  const decoder = new VideoDecoder({output: (f) => { frames++; f.close(); }, error: (x) => errors.push(String(x))});
  decoder.configure({codec: 'vp8', codedWidth: 64, codedHeight: 64});
  for (const c of chunks) decoder.decode(c);
  await decoder.flush();
  return {encoded: chunks.length, decoded: frames, errors};
}

async function decodeClip(url) {
  const M = Mediabunny;
  const input = new M.Input({source: new M.UrlSource(url), formats: M.ALL_FORMATS});
  const track = await input.getPrimaryVideoTrack();
  const config = await track.getDecoderConfig();
  let frames = 0;
  const errors = [];
  const decoder = new VideoDecoder({output: (f) => { frames++; f.close(); }, error: (x) => errors.push(String(x))});
  decoder.configure(config);
  for await (const packet of new M.EncodedPacketSink(track).packets()) decoder.decode(packet.toEncodedVideoChunk());
  await decoder.flush();
  return {frames, codec: config.codec, errors};
}

onmessage = async (e) => {
  try {
    postMessage({ok: {roundTrip: await roundTrip(), clip: await decodeClip(e.data)}});
  } catch (x) {
    postMessage({err: String(x && x.message || x)});
  }
};
