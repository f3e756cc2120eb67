// Runs in the real web view from the embedded table and reports what the page saw.
const out = {};
async function check(name, fn) {
  try {
    out[name] = await fn();
  } catch (e) {
    out[name] = 'error: ' + e;
  }
}
await check('instantiateStreaming', async () => {
  const {instance} = await WebAssembly.instantiateStreaming(fetch('/assets/add.wasm'));
  return instance.exports.add(2, 3);
});
await check('compileStreaming', async () => {
  const module = await WebAssembly.compileStreaming(fetch('/assets/add.wasm'));
  return WebAssembly.Module.exports(module).map((e) => e.name);
});
await check('types', async () => {
  const types = {};
  for (const path of ['/assets/checks.js', '/assets/style.css', '/page.html', '/', '/no/such/route', '/assets/add.wasm', '/assets/empty.txt', '/assets/lines.txt']) {
    const r = await fetch(path);
    types[path] = {status: r.status, type: r.headers.get('content-type'), length: (await r.arrayBuffer()).byteLength};
  }
  return types;
});
await check('lines', async () => {
  // Several of the web view's reads, each decoded as it comes.
  let expected = '';
  for (let i = 0; i < 5000; i++) expected += 'line ' + i + '\n';
  const text = await (await fetch('/assets/lines.txt')).text();
  return text === expected ? 'same' : 'differs at ' + [...text].findIndex((c, i) => c !== expected[i]);
});
out.styled = getComputedStyle(document.body).color;
await window.__VEXA_BRIDGE__.invoke('report', out);
