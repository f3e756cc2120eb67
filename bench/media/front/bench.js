// Media elements against the same clip from the table and from a loopback HTTP server with
// ranges: time to canplay, seek latency, and a pause while playing for the benchmark to read the
// processes' memory. Steps come from GET /step.
'use strict';
const server = 'http://127.0.0.1:5191';
const once = (target, name) => new Promise((resolve) => target.addEventListener(name, resolve, {once: true}));

async function play(address) {
  const video = document.createElement('video');
  video.muted = true;
  document.body.appendChild(video);
  const start = performance.now();
  video.src = address;
  const first = await Promise.race([once(video, 'canplay').then(() => 'canplay'), once(video, 'error').then(() => 'error')]);
  if (first === 'error') return {error: video.error.code};
  const canplay = performance.now() - start;
  const seeks = [];
  for (const to of [0.8, 0.2, 0.5, 0.95, 0.1, 0.6]) {
    const t = performance.now();
    video.currentTime = to * video.duration;
    await once(video, 'seeked');
    seeks.push(performance.now() - t);
  }
  video.currentTime = 0;
  await once(video, 'seeked');
  await video.play();
  while (video.currentTime < 2) await once(video, 'timeupdate');
  await fetch(server + '/playing', {method: 'POST', mode: 'no-cors', body: ''});
  video.pause();
  video.removeAttribute('src');
  video.load();
  video.remove();
  return {canplay, seeks};
}

(async () => {
  const step = await (await fetch(server + '/step')).text();
  if (!step) return;
  const result = await play(step === 'vexa' ? 'clips/big.mp4' : server + '/big.mp4');
  await fetch(server + '/report', {method: 'POST', mode: 'no-cors', body: JSON.stringify(result)});
})();
