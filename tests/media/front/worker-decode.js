// Decodes every video frame of the clip with a VideoDecoder of this worker; the toolkit only
// splits the file into packets.
'use strict';
importScripts('vendor/mediabunny.js');

onmessage = async (e) => {
  try {
    const M = Mediabunny;
    const input = new M.Input({source: new M.UrlSource(e.data), formats: M.ALL_FORMATS});
    const track = await input.getPrimaryVideoTrack();
    const config = await track.getDecoderConfig();
    let frames = 0;
    const errors = [];
    const decoder = new VideoDecoder({output: (f) => { frames++; f.close(); }, error: (x) => errors.push(String(x))});
    decoder.configure(config);
    for await (const packet of new M.EncodedPacketSink(track).packets()) decoder.decode(packet.toEncodedVideoChunk());
    await decoder.flush();
    postMessage({ok: {frames, codec: config.codec, errors}});
  } catch (x) {
    postMessage({err: String(x && x.message || x)});
  }
};
