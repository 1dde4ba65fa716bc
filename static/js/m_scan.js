// Camera scanning on the phone pages: the browser's own BarcodeDetector where it reads retail codes,
// else the ZXing library from the bundle, loaded on first use only (it is large).
const FORMATS = ['ean_13', 'ean_8', 'upc_a', 'upc_e', 'code_128', 'code_39', 'code_93', 'itf', 'codabar',
  'qr_code', 'data_matrix'];
const LIBRARY = '/static/vendor/zxing-browser.min.js';

let libraryLoad = null;
function loadLibrary() {
  if (window.ZXingBrowser) return Promise.resolve(window.ZXingBrowser);
  libraryLoad ??= new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = LIBRARY;
    script.async = true;
    script.onload = () => (window.ZXingBrowser ? resolve(window.ZXingBrowser) : reject(new Error('no scanner library')));
    script.onerror = () => {
      libraryLoad = null;
      script.remove();
      reject(new Error('no scanner library'));
    };
    document.head.append(script);
  });
  return libraryLoad;
}

// A detector for the formats this browser reads itself, or null (some browsers have the class but no formats).
async function nativeDetector() {
  if (!('BarcodeDetector' in window)) return null;
  try {
    const supported = await window.BarcodeDetector.getSupportedFormats();
    const formats = FORMATS.filter((f) => supported.includes(f));
    return formats.length ? new window.BarcodeDetector({ formats }) : null;
  } catch {
    return null;
  }
}

export const cameraAvailable = () => Boolean(navigator.mediaDevices?.getUserMedia);

// Shows the back camera in `video` and calls onCode once with the first code read, then stops by itself.
// Resolves to stop(), which ends the camera early.
export async function startScan(video, onCode) {
  const detector = await nativeDetector();
  const zxing = detector ? null : await loadLibrary();
  const stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: { ideal: 'environment' } }, audio: false });
  let stopped = false;
  let controls = null;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    controls?.stop();
    for (const track of stream.getTracks()) track.stop();
    video.srcObject = null;
  };
  const found = (text) => {
    if (stopped || !text) return;
    stop();
    onCode(text);
  };
  try {
    if (detector) {
      video.srcObject = stream;
      await video.play();
      const tick = async () => {
        if (stopped) return;
        try {
          const codes = await detector.detect(video);
          if (codes.length) {
            found(codes[0].rawValue);
            return;
          }
        } catch {
          // the first frames may not be ready yet
        }
        setTimeout(tick, 150);
      };
      tick();
    } else {
      const reader = new zxing.BrowserMultiFormatReader();
      controls = await reader.decodeFromStream(stream, video, (result) => {
        if (result) found(result.getText());
      });
      if (stopped) controls.stop();
    }
  } catch (e) {
    stop();
    throw e;
  }
  return stop;
}
