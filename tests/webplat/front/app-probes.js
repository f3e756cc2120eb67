// More probes, of what a web application's own build and its workers need: module scripts
// served as .mjs, WebGL in workers, room in the origin's storage, and the page coming back
// after its web process ended. Loaded after probes.js, whose step table it adds to; it tells the
// test each time the page has loaded, so the test can wait for that before its first step.
'use strict';

const fromWorker = (worker, message) => new Promise((resolve, reject) => {
  worker.onmessage = (event) => { resolve(event.data); worker.terminate(); };
  worker.onerror = (event) => { reject(new Error(event.message || 'worker error')); worker.terminate(); };
  worker.postMessage(message);
});

const MiB = 1024 * 1024;

Object.assign(steps, {
  async modules() {
    const tool = await import('./modules/tool.mjs');
    const type = (await fetch('./modules/tool.mjs')).headers.get('Content-Type');
    const worker = await fromWorker(new Worker('./modules/worker.mjs', {type: 'module'}), 21);
    return {imported: tool.name, twice: tool.twice(4), type, worker};
  },
  'webgl-worker': async () => fromWorker(new Worker('gl-worker.js'), 'draw'),
  async quota() {
    const {quota, usage} = await navigator.storage.estimate();
    return {quota, usage};
  },
  // Writes past the web view's former 1000 MiB limit into the origin-private file system, in
  // pieces, and reports how far it got; the file goes again afterwards.
  async 'big-write'() {
    const total = 1100 * MiB;
    const piece = new Uint8Array(4 * MiB).fill(7);
    const dir = await navigator.storage.getDirectory();
    const file = await dir.getFileHandle('big.bin', {create: true});
    const writable = await file.createWritable();
    let written = 0;
    try {
      for (; written < total; written += piece.length) await writable.write(piece);
      await writable.close();
    } catch (e) {
      await writable.abort().catch(() => {});
      await dir.removeEntry('big.bin').catch(() => {});
      return {written, err: String(e && e.name || e)};
    }
    const size = (await file.getFile()).size;
    await dir.removeEntry('big.bin');
    return {written, size};
  },
  async 'keep-for-crash'() {
    const token = String(Date.now());
    localStorage.setItem('crash-token', token);
    await opfsWrite('crash.txt', token);
    return token;
  },
  async 'read-after-crash'() {
    return {local: localStorage.getItem('crash-token'), opfs: await opfsRead('crash.txt')};
  },
});

report('loaded', {at: performance.timeOrigin});
