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
  for (const path of ['/assets/checks.js', '/assets/style.css', '/page.html', '/', '/no/such/route', '/assets/add.wasm', '/assets/empty.txt']) {
    const r = await fetch(path);
    types[path] = {status: r.status, type: r.headers.get('content-type'), length: (await r.arrayBuffer()).byteLength};
  }
  return types;
});
out.styled = getComputedStyle(document.body).color;
await window.__VEXA_BRIDGE__.invoke('report', out);
