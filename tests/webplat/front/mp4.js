// The samples of the first video and audio track of a small, non-fragmented MP4: enough to feed
// WebCodecs without a demuxer library.
'use strict';
function readMp4(buffer) {
  const view = new DataView(buffer);
  const bytes = new Uint8Array(buffer);
  const type = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  function boxes(start, end) {
    const out = [];
    for (let at = start; at + 8 <= end;) {
      let size = view.getUint32(at);
      let header = 8;
      if (size === 1) { size = Number(view.getBigUint64(at + 8)); header = 16; }
      if (size === 0) size = end - at;
      if (size < header) break;
      out.push({type: type(at + 4), start: at + header, end: at + size});
      at += size;
    }
    return out;
  }
  const child = (box, name) => boxes(box.start, box.end).find((b) => b.type === name);
  const path = (box, ...names) => names.reduce((b, n) => b && child(b, n), box);
  function table(box, entrySize, first = 8) {
    const count = view.getUint32(box.start + 4);
    return {count, at: (i, k = 0) => view.getUint32(box.start + first + i * entrySize + k * 4)};
  }
  // ES descriptor (esds): the decoder-specific info inside the decoder config descriptor.
  function esdsConfig(box) {
    let at = box.start + 4;
    const readLen = () => { let n = 0; for (let i = 0; i < 4; i++) { const b = bytes[at++]; n = (n << 7) | (b & 0x7f); if (!(b & 0x80)) break; } return n; };
    while (at < box.end) {
      const tag = bytes[at++];
      const len = readLen();
      if (tag === 0x03) { const flags = bytes[at + 2]; at += 3; if (flags & 0x80) at += 2; if (flags & 0x40) at += 1 + bytes[at]; if (flags & 0x20) at += 2; }
      else if (tag === 0x04) { at += 13; }
      else if (tag === 0x05) return bytes.slice(at, at + len);
      else at += len;
    }
    return null;
  }
  const root = {start: 0, end: buffer.byteLength};
  const moov = child(root, 'moov');
  const tracks = [];
  for (const trak of boxes(moov.start, moov.end).filter((b) => b.type === 'trak')) {
    const mdhd = path(trak, 'mdia', 'mdhd');
    const timescale = view.getUint32(mdhd.start + (bytes[mdhd.start] === 1 ? 20 : 12));
    const stbl = path(trak, 'mdia', 'minf', 'stbl');
    const stsd = child(stbl, 'stsd');
    const entry = boxes(stsd.start + 8, stsd.end)[0];
    const track = {codecType: entry.type, timescale, samples: []};
    if (entry.type === 'avc1') {
      const avcC = boxes(entry.start + 78, entry.end).find((b) => b.type === 'avcC');
      track.description = bytes.slice(avcC.start, avcC.end);
      const hex = (n) => n.toString(16).padStart(2, '0');
      track.codec = 'avc1.' + hex(bytes[avcC.start + 1]) + hex(bytes[avcC.start + 2]) + hex(bytes[avcC.start + 3]);
      track.width = view.getUint16(entry.start + 24);
      track.height = view.getUint16(entry.start + 26);
    } else if (entry.type === 'mp4a') {
      track.channels = view.getUint16(entry.start + 16);
      track.sampleRate = view.getUint32(entry.start + 24) >>> 16;
      const esds = boxes(entry.start + 28, entry.end).find((b) => b.type === 'esds');
      track.description = esdsConfig(esds);
      track.codec = 'mp4a.40.' + (track.description[0] >> 3);
    } else {
      continue;
    }
    const stsz = child(stbl, 'stsz');
    const fixed = view.getUint32(stsz.start + 4);
    const sizes = table({start: stsz.start + 4, end: stsz.end}, 4, 8);
    const stco = child(stbl, 'stco');
    const chunks = table(stco, 4);
    const stsc = table(child(stbl, 'stsc'), 12);
    const stts = table(child(stbl, 'stts'), 8);
    const stss = child(stbl, 'stss') ? table(child(stbl, 'stss'), 4) : null;
    const keys = new Set();
    if (stss) for (let i = 0; i < stss.count; i++) keys.add(stss.at(i) - 1);
    let sample = 0;
    let time = 0;
    let sttsIndex = 0;
    let sttsLeft = stts.count ? stts.at(0) : 0;
    for (let c = 0; c < chunks.count; c++) {
      let perChunk = 0;
      for (let e = 0; e < stsc.count; e++) if (stsc.at(e) - 1 <= c) perChunk = stsc.at(e, 1);
      let offset = chunks.at(c);
      for (let s = 0; s < perChunk; s++, sample++) {
        const size = fixed || sizes.at(sample);
        while (sttsLeft === 0 && sttsIndex + 1 < stts.count) sttsLeft = stts.at(++sttsIndex);
        const duration = stts.at(sttsIndex, 1);
        sttsLeft--;
        track.samples.push({data: bytes.subarray(offset, offset + size), key: !stss || keys.has(sample),
                            timestamp: Math.round(time * 1e6 / timescale), duration: Math.round(duration * 1e6 / timescale)});
        offset += size;
        time += duration;
      }
    }
    tracks.push(track);
  }
  return tracks;
}
