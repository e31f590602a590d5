// Shows where the data lives, through the bridge; replaced by the full page when it lands.
const out = document.getElementById('data-dir');
window.__TESMERA__.invoke('get_data_dir', {}).then(
  (dir) => { out.textContent = dir; },
  (error) => { out.textContent = String(error); });
