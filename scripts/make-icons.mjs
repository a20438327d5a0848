#!/usr/bin/env node
// Development-time icon maker: rasterises assets/icon.svg with headless Chromium (transparent
// background) into the client's RGBA PNG icons and the Windows icon file assets/nuvra.ico
// (seven PNG-compressed 32-bit images, 16 to 256 pixels). The outputs are committed; the build
// never runs this. Usage: node scripts/make-icons.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/lib/browser.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const SVG = path.join(ROOT, 'assets', 'icon.svg');
const PUBLIC_SIZES = [32, 192, 256, 512];
const ICO_SIZES = [16, 24, 32, 48, 64, 128, 256];

// Width, height, bit depth and colour type from a PNG's header chunk.
export function pngHeader(buf) {
  const sig = '89504e470d0a1a0a';
  if (buf.subarray(0, 8).toString('hex') !== sig || buf.toString('latin1', 12, 16) !== 'IHDR')
    throw new Error('not a PNG');
  return { width: buf.readUInt32BE(16), height: buf.readUInt32BE(20), depth: buf[24], colorType: buf[25] };
}

// An ICO container holding the given PNG images (each {size, png}), in that order.
export function icoFile(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // icon
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(({ size, png }, i) => {
    const e = 6 + 16 * i;
    head[e] = size >= 256 ? 0 : size; // 0 means 256
    head[e + 1] = size >= 256 ? 0 : size;
    head[e + 2] = 0; // no palette
    head[e + 3] = 0;
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(png.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += png.length;
  });
  return Buffer.concat([head, ...images.map((i) => i.png)]);
}

async function render(browser, svg, size) {
  const context = await browser.newContext({ viewport: { width: size, height: size }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const src = 'data:image/svg+xml;base64,' + Buffer.from(svg).toString('base64');
  await page.setContent(
    `<!doctype html><html><body style="margin:0;background:transparent">` +
      `<img id="i" src="${src}" width="${size}" height="${size}" style="display:block"></body></html>`,
  );
  await page.waitForFunction(() => document.getElementById('i').complete);
  const png = await page.screenshot({ type: 'png', omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
  await context.close();
  const h = pngHeader(png);
  if (h.width !== size || h.height !== size || h.colorType !== 6 || h.depth !== 8)
    throw new Error(`icon ${size}: got ${h.width}x${h.height} depth ${h.depth} type ${h.colorType}, want RGBA`);
  return png;
}

async function main() {
  const svg = readFileSync(SVG, 'utf8');
  const browser = await launchBrowser();
  try {
    const pngs = new Map();
    for (const size of [...new Set([...ICO_SIZES, ...PUBLIC_SIZES])].sort((a, b) => a - b))
      pngs.set(size, await render(browser, svg, size));
    for (const size of PUBLIC_SIZES) writeFileSync(path.join(ROOT, 'public', `icon-${size}.png`), pngs.get(size));
    writeFileSync(path.join(ROOT, 'public', 'icon.png'), pngs.get(256));
    const ico = icoFile(ICO_SIZES.map((size) => ({ size, png: pngs.get(size) })));
    writeFileSync(path.join(ROOT, 'assets', 'nuvra.ico'), ico);
    console.log(`icons written: public/icon-{${PUBLIC_SIZES.join(',')}}.png, public/icon.png, assets/nuvra.ico (${ico.length} bytes)`);
  } finally {
    await browser.close();
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
