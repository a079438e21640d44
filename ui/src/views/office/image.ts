// Slide pictures are kept inside local storage as data URLs, so they are made small first.

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable file'));
    reader.readAsDataURL(blob);
  });
}

function decode(file: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const image = new Image();
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve(image);
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('not an image'));
    };
    image.src = url;
  });
}

/** The picture as a data URL of at most `maxBytes` characters, re-encoded smaller when needed. */
export async function imageDataUrl(file: Blob, maxBytes: number): Promise<string> {
  if (!file.type.startsWith('image/')) throw new Error('not an image');
  const image = await decode(file);
  const original = await readAsDataUrl(file);
  if (original.length <= maxBytes) return original;
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no canvas');
  let scale = Math.min(1, Math.sqrt(maxBytes / original.length));
  for (let attempt = 0; attempt < 10; attempt++) {
    canvas.width = Math.max(1, Math.round(image.naturalWidth * scale));
    canvas.height = Math.max(1, Math.round(image.naturalHeight * scale));
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    const encoded = canvas.toDataURL('image/jpeg', 0.82);
    if (encoded.length <= maxBytes) return encoded;
    scale *= 0.7;
  }
  throw new Error('image too large');
}
