// Pure parts of the 3D engine: matrices, colours, the mesh builder, textured quads and
// texture uploads (against a recording WebGL stand-in).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, fakeGL } from './lib/load.mjs';

const { g } = loadScripts(['engine.js']);
const { Mat, Geo, PAT, TexQuad, Tex, rgb, shade, mixc, cross, dot, norm } = g;

const close = (a, b, eps = 1e-5, what = '') => {
  assert.equal(a.length, b.length, `${what} length`);
  for (let i = 0; i < a.length; i++) {
    assert.ok(Math.abs(a[i] - b[i]) <= eps, `${what}[${i}]: ${a[i]} vs ${b[i]} (all: ${Array.from(a)})`);
  }
};
const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];

describe('vectors', () => {
  test('cross, dot and norm', () => {
    close(cross([1, 0, 0], [0, 1, 0]), [0, 0, 1]);
    close(cross([0, 1, 0], [0, 0, 1]), [1, 0, 0]);
    close(cross([2, 3, 4], [5, 6, 7]), [-3, 6, -3]);
    assert.equal(dot([1, 2, 3], [4, -5, 6]), 12);
    close(norm([3, 0, 4]), [0.6, 0, 0.8]);
    close(norm([0, 0, 0]), [0, 0, 0]); // a zero vector stays zero instead of turning into NaN
  });
});

describe('Mat', () => {
  test('layout is column-major and mul applies the right factor first', () => {
    const t = Mat.T(1, 2, 3);
    close(t.slice(12, 15), [1, 2, 3]);
    // T × S scales first, then moves; S × T moves first, then scales.
    close(Mat.apply(Mat.mul(Mat.T(1, 2, 3), Mat.S(2)), [1, 1, 1]), [3, 4, 5]);
    close(Mat.apply(Mat.mul(Mat.S(2), Mat.T(1, 2, 3)), [1, 1, 1]), [4, 6, 8]);
    close(Mat.apply(Mat.mul(Mat.RZ(Math.PI / 2), Mat.T(1, 0, 0)), [0, 0, 0]), [0, 1, 0]);
    // A general product, worked out by hand.
    const a = new Float32Array([1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1]); // x' = x + 3, y' = 2x + y
    const b = new Float32Array([0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]); // quarter turn about z
    close(Mat.mul(a, b), [0, 1, 0, 0, -1, -2, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1]);
    // The output may be one of the inputs.
    const o = Float32Array.from(a);
    Mat.mul(o, b, o);
    close(o, Mat.mul(a, b));
    const o2 = Float32Array.from(b);
    Mat.mul(a, o2, o2);
    close(o2, Mat.mul(a, b));
  });

  test('rotations are right-handed and RY turns +Z towards +X', () => {
    const cases = [
      ['RX', [0, 1, 0], [0, 0, 1]],
      ['RY', [0, 0, 1], [1, 0, 0]],
      ['RY', [1, 0, 0], [0, 0, -1]],
      ['RZ', [1, 0, 0], [0, 1, 0]],
    ];
    for (const [fn, from, to] of cases) close(Mat.apply(Mat[fn](Math.PI / 2), from), to, 1e-6, `${fn}(${from})`);
    const ry = 0.7;
    close(Mat.applyDir(Mat.RY(ry), [0, 0, 1]), [Math.sin(ry), 0, Math.cos(ry)], 1e-6, 'facing');
  });

  test('S defaults, chain, apply and applyDir', () => {
    close(Mat.apply(Mat.S(2), [1, 1, 1]), [2, 2, 2]);
    close(Mat.apply(Mat.S(2, 3), [1, 1, 1]), [2, 3, 2]);
    close(Mat.apply(Mat.S(2, 3, 4), [1, 1, 1]), [2, 3, 4]);
    close(Mat.apply(Mat.chain(Mat.T(1, 0, 0), Mat.RY(Math.PI / 2), Mat.S(2)), [0, 0, 1]), [3, 0, 0]);
    close(Mat.chain(), Mat.ident());
    // applyDir ignores the translation; apply does no perspective division.
    close(Mat.applyDir(Mat.T(5, 5, 5), [0, 1, 0]), [0, 1, 0]);
    const p = Mat.persp(Math.PI / 2, 1, 1, 3);
    close(Mat.apply(p, [0, 0, -2]), [0, 0, -2 * -2 + -3]);
  });

  test('persp and ortho match the OpenGL projections', () => {
    const p = Mat.persp(Math.PI / 2, 2, 1, 3);
    close(p, [0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0]);
    // The near and far planes land on the ends of the depth range.
    const ndcZ = (z) => {
      const c = [p[10] * z + p[14], p[11] * z + p[15]];
      return c[0] / c[1];
    };
    assert.ok(Math.abs(ndcZ(-1) + 1) < 1e-6 && Math.abs(ndcZ(-3) - 1) < 1e-6);
    close(Mat.ortho(-2, 2, -1, 1, 0, 10), [0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.2, 0, 0, 0, -1, 1]);
    close(Mat.ortho(0, 4, 0, 2, 1, 3), [0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -1, -1, -2, 1]);
  });

  test('lookAt puts the eye at the origin looking down -z with world up as +y', () => {
    close(Mat.lookAt([0, 0, 5], [0, 0, 0]), [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1]);
    const eye = [3, 1, 0], m = Mat.lookAt(eye, [0, 1, 0]);
    close(Mat.apply(m, eye), [0, 0, 0], 1e-6, 'eye');
    close(Mat.apply(m, [0, 1, 0]), [0, 0, -3], 1e-6, 'target');
    close(Mat.apply(m, [3, 2, 0]), [0, 1, 0], 1e-6, 'up');
    close(Mat.apply(m, [3, 1, -1]), [1, 0, 0], 1e-6, 'world -z is on the right when looking down -x');
    // A light looking straight down with +z as up, as the shadow pass uses it.
    const lv = Mat.lookAt([0, 1, 0], [0, 0, 0], [0, 0, 1]);
    close(Mat.apply(lv, [0, 0, 0]), [0, 0, -1], 1e-6, 'light view');
  });
});

describe('colours', () => {
  test('rgb turns hex into linear RGB and caches per string', () => {
    const cases = [
      ['#ffffff', [1, 1, 1]],
      ['#000', [0, 0, 0]],
      ['#808080', Array(3).fill((128 / 255) ** 2.2)],
      ['#f80', [1, (136 / 255) ** 2.2, 0]],
      ['#2563eb', [0x25, 0x63, 0xeb].map((v) => (v / 255) ** 2.2)],
    ];
    for (const [hex, want] of cases) close(rgb(hex), want, 1e-9, hex);
    assert.equal(rgb('#2563eb'), rgb('#2563eb'), 'same string, same array');
    const lin = [0.1, 0.2, 0.3];
    assert.equal(rgb(lin), lin, 'arrays pass through');
    close(rgb('#abc'), rgb('#aabbcc'), 0, 'short form doubles each digit');
  });

  test('shade and mixc return new arrays and leave the cache alone', () => {
    const before = Array.from(rgb('#ffffff'));
    const s = shade('#ffffff', 0.5);
    close(s, [0.5, 0.5, 0.5]);
    s[0] = 9;
    close(rgb('#ffffff'), before);
    close(mixc('#000000', '#ffffff', 0.25), [0.25, 0.25, 0.25]);
    close(mixc([1, 0, 0], [0, 0, 1], 0.5), [0.5, 0, 0.5]);
  });
});

// Reads the builder's vertices as records.
function verts(geo) {
  const out = [];
  for (let i = 0; i < geo.n; i++) {
    const v = geo.v.slice(i * 16, i * 16 + 16);
    out.push({ p: v.slice(0, 3), n: v.slice(3, 6), c: v.slice(6, 9), e: v[9], mat: v.slice(10, 14), uv: v.slice(14, 16) });
  }
  return out;
}

function bounds(vs) {
  const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
  for (const { p } of vs) for (let k = 0; k < 3; k++) { lo[k] = Math.min(lo[k], p[k]); hi[k] = Math.max(hi[k], p[k]); }
  return { lo, hi };
}

// Every non-degenerate triangle is wound counter-clockwise seen from the side its
// vertex normals point to; returns the number of triangles checked.
function assertOutward(geo, what) {
  const vs = verts(geo);
  let checked = 0;
  for (let t = 0; t < geo.ix.length; t += 3) {
    const [a, b, c] = [vs[geo.ix[t]], vs[geo.ix[t + 1]], vs[geo.ix[t + 2]]];
    const fn = cross(sub(b.p, a.p), sub(c.p, a.p));
    if (Math.hypot(...fn) < 1e-10) continue;
    const vn = [0, 1, 2].map((k) => a.n[k] + b.n[k] + c.n[k]);
    assert.ok(dot(fn, vn) > 0, `${what}: triangle ${t / 3} faces inward`);
    checked++;
  }
  return checked;
}

describe('Geo', () => {
  const C = '#c08040';
  const prims = [
    // name, call, vertices, indices, centre for the outward-normal check
    ['rbox sharp', (g) => g.rbox(0, 0, 0, 1, 2, 3, 0.02, C), 6 * 4 * 4, 6 * 9 * 6, [0, 0, 0]],
    ['rbox rounded', (g) => g.rbox(0, 0, 0, 1, 2, 3, 0.2, C), 6 * 8 * 8, 6 * 49 * 6, [0, 0, 0]],
    ['ellip', (g) => g.ellip(1, 2, 3, 0.5, 1, 0.7, C), 17 * 25, 16 * 24 * 6, [1, 2, 3]],
    ['sphere seg 8', (g) => g.sphere(0, 0, 0, 1, C, { seg: 8, vseg: 4 }), 5 * 9, 4 * 8 * 6, [0, 0, 0]],
    ['dome', (g) => g.ellip(0, 0, 0, 1, 1, 1, C, { t1: Math.PI / 2 }), 17 * 25, 16 * 24 * 6, [0, -0.1, 0]],
    ['cyl', (g) => g.cyl(0, 0, 0, 0.5, 1, C), 6 * 25, 5 * 24 * 6, [0, 0.5, 0]],
    ['cyl open', (g) => g.cyl(0, 0, 0, 0.5, 1, C, { open: true }), 2 * 25, 24 * 6, [0, 0.5, 0]],
    ['cone', (g) => g.cone(0, 0, 0, 0.5, 1, C), 4 * 25, 3 * 24 * 6, [0, 0.3, 0]],
    ['capsule', (g) => g.capsule(0, 1, 0, 0.2, 0.6, C), 14 * 17, 13 * 16 * 6, [0, 0.7, 0]],
    ['torus', (g) => g.torus(0, 0, 0, 1, 0.2, C), 29 * 11, 28 * 10 * 6, null],
    ['lathe', (g) => g.lathe(0, 0, 0, [[0.3, 0], [0.5, 0.5], [0.2, 1]], C), 3 * 25, 2 * 24 * 6, [0, 0.5, 0]],
    ['lathe both', (g) => g.lathe(0, 0, 0, [[0.3, 0], [0.5, 0.5], [0.2, 1]], C, { both: true }), 6 * 25, 4 * 24 * 6, null],
    ['plane', (g) => g.plane(0, 0, 2, 1, 0.5, C), 4, 6, null],
    ['plane down', (g) => g.plane(0, 0, 2, 1, 3, C, { down: true }), 4, 6, null],
    ['plane reversed corners', (g) => g.plane(2, 1, 0, 0, 0, C), 4, 6, null],
  ];

  test('vertex and index counts, unit normals and outward front faces', () => {
    for (const [name, call, nv, ni, centre] of prims) {
      const geo = call(new Geo());
      assert.equal(geo.n, nv, `${name} vertices`);
      assert.equal(geo.v.length, nv * 16, `${name} floats`);
      assert.equal(geo.ix.length, ni, `${name} indices`);
      const vs = verts(geo);
      for (const v of vs) assert.ok(Math.abs(Math.hypot(...v.n) - 1) < 1e-6, `${name}: normal ${v.n} is not unit`);
      assert.ok(assertOutward(geo, name) > 0, `${name}: no triangle checked`);
      if (centre) {
        for (const v of vs) {
          if (Math.hypot(...sub(v.p, centre)) < 1e-6) continue;
          assert.ok(dot(v.n, sub(v.p, centre)) > -1e-6, `${name}: normal at ${v.p} points inward`);
        }
      }
    }
  });

  test('the torus normals point away from its ring and plane normals follow `down`', () => {
    const t = verts(new Geo().torus(0, 0, 0, 1, 0.2, C));
    for (const v of t) {
      const ring = norm([v.p[0], 0, v.p[2]]);
      assert.ok(dot(v.n, sub(v.p, ring)) > 0.99 * 0.2 * 0.99);
    }
    assert.deepEqual(verts(new Geo().plane(0, 0, 1, 1, 0, C)).map((v) => v.n[1]), [1, 1, 1, 1]);
    assert.deepEqual(verts(new Geo().plane(0, 0, 1, 1, 0, C, { down: true })).map((v) => v.n[1]), [-1, -1, -1, -1]);
  });

  test('rbox keeps its size whatever the corner radius', () => {
    for (const r of [0, 0.05, 0.1, 5]) {
      const geo = new Geo().rbox(1, 2, 3, 1, 0.2, 0.6, r, C);
      const { lo, hi } = bounds(verts(geo));
      close(lo, [0.5, 1.9, 2.7], 1e-6, `r=${r} min`);
      close(hi, [1.5, 2.1, 3.3], 1e-6, `r=${r} max`);
    }
    // r = 0 becomes 0.0005: one rounding segment, corners still rounded (no zero normals).
    const sharp = new Geo().rbox(0, 0, 0, 1, 1, 1, 0, C);
    assert.equal(sharp.n, 96);
    const corner = verts(sharp).reduce((best, v) => (v.p[0] + v.p[1] + v.p[2] > best.p[0] + best.p[1] + best.p[2] ? v : best));
    assert.ok(corner.p.every((x) => x > 0.4997), 'the corner is cut by the tiny radius only');
    close(corner.n.map(Math.abs), Array(3).fill(1 / Math.sqrt(3)), 1e-6, 'corner normal');
  });

  test('material, occlusion, top colour and texture coordinates per vertex', () => {
    const vs = verts(new Geo().rbox(0, 0, 0, 1, 1, 1, 0.02, '#ff0000', { top: '#0000ff', rough: 0.3, metal: 1, pat: PAT.marble }));
    for (const v of vs) {
      close(v.mat.slice(0, 3), [0.3, 1, 3], 1e-6);
      assert.ok(v.uv.every((x) => x >= -1e-6 && x <= 1 + 1e-6));
      close(v.c, v.n[1] > 0.7 ? [0, 0, 1] : [1, 0, 0], 0, 'top colour');
    }
    const bottom = vs.filter((v) => v.p[1] < -0.4999), top = vs.filter((v) => v.p[1] > 0.4999);
    assert.ok(bottom.every((v) => Math.abs(v.mat[3] - 0.75) < 1e-6), 'darkest at the bottom');
    assert.ok(top.every((v) => Math.abs(v.mat[3] - 1) < 1e-6), 'unoccluded at the top');

    const def = verts(new Geo().sphere(0, 0, 0, 1, C, { pat: 'face' }));
    close(def[0].mat, [0.6, 0, PAT.face, 1], 1e-6, 'defaults, pattern by name');
    // The face pattern relies on u = 0.5 being the front (+z) and v = 1 the top.
    const front = def.find((v) => Math.abs(v.p[2] - 1) < 1e-6);
    close(front.uv, [0.5, 0.5], 1e-6, 'front');
    assert.ok(def.filter((v) => v.p[1] > 0.9999).every((v) => Math.abs(v.uv[1] - 1) < 1e-6), 'top');
  });

  test('placement: o.m outside the position, o.r about the own centre; plane ignores both', () => {
    const o = { m: Mat.T(0, 5, 0), r: Mat.RY(Math.PI / 2) };
    const { lo, hi } = bounds(verts(new Geo().ellip(1, 0, 0, 2, 0.5, 0.25, C, o)));
    close(lo, [0.75, 4.5, -2], 1e-5, 'min');
    close(hi, [1.25, 5.5, 2], 1e-5, 'max');
    const turned = verts(new Geo().cyl(0, 0, 0, 0.5, 1, C, { r: Mat.RX(Math.PI / 2) }));
    const top = turned.find((v) => Math.abs(v.p[2] - 1) < 1e-6);
    close(top.n, [0, 0, 1], 1e-6, 'normals turn with the placement');
    const plain = new Geo().plane(0, 0, 1, 2, 0.3, C).v;
    const moved = new Geo().plane(0, 0, 1, 2, 0.3, C, { m: Mat.T(9, 9, 9), r: Mat.RX(1) }).v;
    assert.deepEqual(moved, plain);
  });

  test('emission: EK scales the option, EKF shapes it per vertex, e = 0 never asks', () => {
    const seen = [];
    try {
      Geo.EK = 2;
      Geo.EKF = (p, c) => {
        seen.push([p, c]);
        return p[0] > 5 ? 0 : 0.5;
      };
      const geo = new Geo().rbox(0, 0, 0, 1, 1, 1, 0.02, C).plane(0, 0, 1, 1, 0, C);
      assert.equal(seen.length, 0, 'parts without emission never call EKF');
      geo.sphere(0, 0, 0, 1, '#ffffff', { e: 3, m: Mat.T(10, 0, 0) });
      geo.sphere(0, 0, 0, 1, '#ffffff', { e: 3 });
      const vs = verts(geo);
      const far = vs.filter((v) => v.p[0] > 8), near = vs.filter((v) => v.e > 0);
      assert.ok(far.length > 0 && far.every((v) => v.e === 0), 'the factor 0 switches emission off');
      assert.ok(near.length > 0 && near.every((v) => Math.abs(v.e - 3) < 1e-9), '3 × EK 2 × 0.5');
      assert.ok(seen.some(([p]) => p[0] > 8), 'EKF sees the final world position');
      close(seen[0][1], [1, 1, 1], 0, 'EKF sees the linear colour');
    } finally {
      Geo.EK = 1;
      Geo.EKF = null;
    }
  });

  test('build uploads 16-bit indices up to 65 535 vertices and 32-bit beyond', () => {
    const small = fakeGL();
    const m1 = new Geo().rbox(0, 0, 0, 1, 1, 1, 0.2, C).build(small.gl);
    assert.equal(m1.type, small.gl.UNSIGNED_SHORT);
    assert.equal(m1.count, 6 * 49 * 6);
    const up = small.all('bufferData');
    assert.equal(up[0].args[1].constructor.name, 'Float32Array');
    assert.equal(up[0].args[1].length, 384 * 16);
    assert.equal(up[1].args[0], small.gl.ELEMENT_ARRAY_BUFFER);
    assert.equal(up[1].args[1].constructor.name, 'Uint16Array');
    // The interleaved layout: 64-byte stride, offsets 0, 12, 24, 40, 56.
    assert.deepEqual(small.all('vertexAttribPointer').map((c) => [c.args[0], c.args[1], c.args[4], c.args[5]]),
      [[0, 3, 64, 0], [1, 3, 64, 12], [2, 4, 64, 24], [3, 4, 64, 40], [4, 2, 64, 56]]);

    const big = fakeGL();
    const geo = new Geo().sphere(0, 0, 0, 1, C, { seg: 255, vseg: 255 }); // 256 × 256 = 65 536 vertices
    assert.equal(geo.n, 65536);
    const m2 = geo.build(big.gl);
    assert.equal(m2.type, big.gl.UNSIGNED_INT);
    const ib = big.all('bufferData')[1].args[1];
    assert.equal(ib.constructor.name, 'Uint32Array');
    assert.equal(ib.reduce((m, x) => Math.max(m, x), 0), 65535, 'indices above 16 bits survive');
    const under = fakeGL();
    const m3 = new Geo().sphere(0, 0, 0, 1, C, { seg: 255, vseg: 254 }).build(under.gl); // 65 280 vertices
    assert.equal(m3.type, under.gl.UNSIGNED_SHORT);

    m1.dispose();
    assert.equal(small.all('deleteBuffer').length, 2);
    assert.equal(small.all('deleteVertexArray').length, 1);
  });
});

describe('TexQuad', () => {
  const quadVerts = (o) => {
    const f = fakeGL();
    const q = new TexQuad(f.gl, 2, 1, o);
    const v = f.all('bufferData')[0].args[1];
    const pts = [];
    for (let i = 0; i < v.length; i += 5) pts.push({ p: [v[i], v[i + 1], v[i + 2]], uv: [v[i + 3], v[i + 4]] });
    const ix = f.all('bufferData')[1].args[1];
    return { q, pts, ix };
  };

  test('flat, curved and bulged grids', () => {
    const flat = quadVerts();
    assert.equal(flat.pts.length, 4);
    assert.equal(flat.q.count, 6);
    assert.equal(flat.ix.constructor.name, 'Uint16Array');
    assert.deepEqual(flat.pts.map((p) => p.p), [[-1, -0.5, 0], [1, -0.5, 0], [-1, 0.5, 0], [1, 0.5, 0]]);
    assert.deepEqual(flat.pts.map((p) => p.uv), [[0, 0], [1, 0], [0, 1], [1, 1]]);
    // Front faces +z.
    for (let t = 0; t < flat.ix.length; t += 3) {
      const [a, b, c] = [0, 1, 2].map((k) => flat.pts[flat.ix[t + k]].p);
      assert.ok(cross(sub(b, a), sub(c, a))[2] > 0);
    }

    const curved = quadVerts({ curveR: 3 });
    assert.equal(curved.pts.length, 25 * 2);
    assert.equal(curved.q.count, 24 * 6);
    for (const { p, uv } of curved.pts) {
      const a = ((uv[0] - 0.5) * 2) / 3;
      close(p, [3 * Math.sin(a), (uv[1] - 0.5) * 1, 3 - 3 * Math.cos(a)], 1e-6, 'curve');
    }
    // Bent only horizontally: the two rows have identical x and z.
    for (let i = 0; i < 25; i++) close([curved.pts[i].p[0], curved.pts[i].p[2]], [curved.pts[i + 25].p[0], curved.pts[i + 25].p[2]], 0);
    assert.ok(curved.pts[0].p[2] > 0.1, 'the sides come forward');

    const dome = quadVerts({ bulge: 0.1 });
    assert.equal(dome.pts.length, 25 * 17);
    assert.equal(dome.q.count, 24 * 16 * 6);
    const z = (u, t) => dome.pts.find((p) => Math.abs(p.uv[0] - u) < 1e-9 && Math.abs(p.uv[1] - t) < 1e-9).p[2];
    close([z(0.5, 0.5), z(0, 0.5), z(0.5, 0), z(0, 0)], [0.1, 0.05, 0.05, 0], 1e-6, 'dome heights');
  });
});

describe('Tex', () => {
  test('uploads flipped, records the size, refuses pictures without size and survives a throwing upload', () => {
    let throwing = false;
    const f = fakeGL({
      texImage2D() {
        if (throwing) throw new Error('not ready');
      },
    });
    const flips = () => f.all('pixelStorei').filter((c) => c.args[0] === f.gl.UNPACK_FLIP_Y_WEBGL).map((c) => c.args[1]);
    const t = new Tex(f.gl, null, true);
    assert.deepEqual([t.w, t.h, t.mip], [1, 1, true]);
    const first = f.all('texImage2D')[0].args;
    assert.deepEqual(Array.from(first.at(-1)), [0, 0, 0, 255], 'starts as one opaque black pixel');

    assert.equal(t.update({ videoWidth: 0, videoHeight: 0, readyState: 0 }), false, 'video without a frame');
    assert.equal(t.update({ width: 0, height: 10 }), false, 'empty canvas');
    assert.deepEqual([t.w, t.h], [1, 1]);
    assert.equal(f.all('texImage2D').length, 1, 'nothing uploaded');

    const canvas = { width: 64, height: 32 };
    assert.equal(t.update(canvas), true);
    assert.deepEqual([t.w, t.h], [64, 32]);
    assert.equal(f.last('texImage2D').args.at(-1), canvas);
    assert.deepEqual(flips(), [true, false], 'flip on for the upload, off again after');
    const mips = f.all('generateMipmap').length;

    const video = { videoWidth: 320, videoHeight: 240, readyState: 4, width: 0, height: 0 };
    throwing = true;
    assert.equal(t.update(video), false, 'a throwing upload');
    assert.deepEqual([t.w, t.h], [64, 32], 'keeps the previous picture size');
    assert.deepEqual(flips(), [true, false, true, false], 'flip reset after a failure too');
    throwing = false;
    assert.equal(t.update(video), true);
    assert.deepEqual([t.w, t.h], [320, 240]);
    assert.ok(f.all('generateMipmap').length > mips, 'mipmaps regenerated');
  });
});

test('every surface pattern name maps to its id', () => {
  assert.deepEqual({ ...PAT }, {
    none: 0, wood: 1, carpet: 2, marble: 3, fabric: 4, plaster: 5, arcade: 6,
    face: 7, metal: 8, leaf: 9, panel: 10, glass: 11, dance: 12,
  });
});
