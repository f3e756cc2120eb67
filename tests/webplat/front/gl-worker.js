// Draws with WebGL 2 on a worker's OffscreenCanvas and reads a pixel back.
'use strict';
self.onmessage = () => {
  const canvas = new OffscreenCanvas(4, 4);
  const gl = canvas.getContext('webgl2');
  if (!gl) {
    self.postMessage({context: null});
    return;
  }
  gl.clearColor(0, 1, 0, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  const pixel = new Uint8Array(4);
  gl.readPixels(1, 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  self.postMessage({context: String(gl), pixel: Array.from(pixel), version: gl.getParameter(gl.VERSION)});
};
