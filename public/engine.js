'use strict';
/*
 * engine.js — the 3D engine of the client.
 *
 * Owns: the vector and matrix toolkit, the colour helpers, GPU meshes, the
 * WebGL2 renderer (shadow map, HDR scene pass, textured screens and signs,
 * additive light beams, bloom chain and the final composite), the mesh builder,
 * textured quads, textures and the procedural surface patterns of the lit shader.
 *
 * Globals: Mat, cross, dot, norm, rgb, shade, mixc, Mesh, Renderer, Geo, PAT,
 *          TexQuad, Tex, canvasTex, glState.
 *
 * Conventions: vectors are [x, y, z] arrays in metres with y up; matrices are
 * Float32Array(16) in column-major order; colours are "#rgb"/"#rrggbb" strings or
 * arrays already in linear RGB. Every WebGL state change goes through the small
 * cache returned by glState(gl); nothing in Renderer.render throws.
 */

// ---------------------------------------------------------------- vectors

function cross(a, b) {
  return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
}

function dot(a, b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

function norm(a) {
  const l = Math.hypot(a[0], a[1], a[2]) || 1;
  return [a[0] / l, a[1] / l, a[2] / l];
}

// ---------------------------------------------------------------- matrices

const Mat = {
  ident() {
    const m = new Float32Array(16);
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
  },

  // a × b into o; o may be a or b.
  mul(a, b, o) {
    o = o || new Float32Array(16);
    const a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5], a6 = a[6], a7 = a[7];
    const a8 = a[8], a9 = a[9], a10 = a[10], a11 = a[11], a12 = a[12], a13 = a[13], a14 = a[14], a15 = a[15];
    for (let c = 0; c < 4; c++) {
      const b0 = b[c * 4], b1 = b[c * 4 + 1], b2 = b[c * 4 + 2], b3 = b[c * 4 + 3];
      o[c * 4] = a0 * b0 + a4 * b1 + a8 * b2 + a12 * b3;
      o[c * 4 + 1] = a1 * b0 + a5 * b1 + a9 * b2 + a13 * b3;
      o[c * 4 + 2] = a2 * b0 + a6 * b1 + a10 * b2 + a14 * b3;
      o[c * 4 + 3] = a3 * b0 + a7 * b1 + a11 * b2 + a15 * b3;
    }
    return o;
  },

  persp(fovy, asp, n, f, o) {
    const m = o ? o.fill(0) : new Float32Array(16);
    const t = 1 / Math.tan(fovy / 2);
    m[0] = t / asp;
    m[5] = t;
    m[10] = (f + n) / (n - f);
    m[11] = -1;
    m[14] = (2 * f * n) / (n - f);
    return m;
  },

  ortho(l, r, b, t, n, f, o) {
    const m = o ? o.fill(0) : new Float32Array(16);
    m[0] = 2 / (r - l);
    m[5] = 2 / (t - b);
    m[10] = -2 / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    m[15] = 1;
    return m;
  },

  lookAt(e, t, u, o) {
    u = u || [0, 1, 0];
    const z = norm([e[0] - t[0], e[1] - t[1], e[2] - t[2]]);
    const x = norm(cross(u, z));
    const y = cross(z, x);
    const m = o || new Float32Array(16);
    m[0] = x[0]; m[4] = x[1]; m[8] = x[2]; m[12] = -dot(x, e);
    m[1] = y[0]; m[5] = y[1]; m[9] = y[2]; m[13] = -dot(y, e);
    m[2] = z[0]; m[6] = z[1]; m[10] = z[2]; m[14] = -dot(z, e);
    m[3] = 0; m[7] = 0; m[11] = 0; m[15] = 1;
    return m;
  },

  T(x, y, z) {
    const m = Mat.ident();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
  },

  RX(a) {
    const m = Mat.ident(), c = Math.cos(a), s = Math.sin(a);
    m[5] = c; m[6] = s; m[9] = -s; m[10] = c;
    return m;
  },

  // Turns +Z towards +X: an object whose front is +Z faces (sin a, cos a).
  RY(a) {
    const m = Mat.ident(), c = Math.cos(a), s = Math.sin(a);
    m[0] = c; m[2] = -s; m[8] = s; m[10] = c;
    return m;
  },

  RZ(a) {
    const m = Mat.ident(), c = Math.cos(a), s = Math.sin(a);
    m[0] = c; m[1] = s; m[4] = -s; m[5] = c;
    return m;
  },

  S(x, y, z) {
    const m = Mat.ident();
    m[0] = x;
    m[5] = y === undefined ? x : y;
    m[10] = z === undefined ? x : z;
    return m;
  },

  chain(...ms) {
    if (!ms.length) return Mat.ident();
    const o = Float32Array.from(ms[0]);
    for (let i = 1; i < ms.length; i++) Mat.mul(o, ms[i], o);
    return o;
  },

  apply(m, v) {
    const x = v[0], y = v[1], z = v[2];
    return [
      m[0] * x + m[4] * y + m[8] * z + m[12],
      m[1] * x + m[5] * y + m[9] * z + m[13],
      m[2] * x + m[6] * y + m[10] * z + m[14],
    ];
  },

  applyDir(m, v) {
    const x = v[0], y = v[1], z = v[2];
    return [m[0] * x + m[4] * y + m[8] * z, m[1] * x + m[5] * y + m[9] * z, m[2] * x + m[6] * y + m[10] * z];
  },
};

// ---------------------------------------------------------------- colours

// One linear array per colour string: callers share it and must not modify it.
const RGB_CACHE = new Map();
const RGB_BLACK = [0, 0, 0];

function rgb(c) {
  if (Array.isArray(c) || ArrayBuffer.isView(c)) return c;
  if (typeof c !== 'string') return RGB_BLACK;
  let v = RGB_CACHE.get(c);
  if (v) return v;
  let h = c.charAt(0) === '#' ? c.slice(1) : c;
  if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
  v = [0, 1, 2].map((i) => {
    const n = parseInt(h.substr(i * 2, 2), 16);
    return Number.isFinite(n) ? Math.pow(n / 255, 2.2) : 0;
  });
  RGB_CACHE.set(c, v);
  return v;
}

function shade(c, k) {
  const a = rgb(c);
  return [a[0] * k, a[1] * k, a[2] * k];
}

function mixc(a, b, t) {
  const x = rgb(a), y = rgb(b);
  return [x[0] + (y[0] - x[0]) * t, x[1] + (y[1] - x[1]) * t, x[2] + (y[2] - x[2]) * t];
}

// ---------------------------------------------------------------- WebGL state cache

// The one place WebGL state changes: every bind, enable and pipeline setting is
// compared with the last value sent and skipped when unchanged.
class GLState {
  constructor(gl) {
    this.gl = gl;
    this.caps = new Map();
    this.prog = null;
    this.va = null;
    this.rfb = null;
    this.dfb = null;
    this.rbuf = null;
    this.abuf = null;
    this.unit = 0;
    this.tex = [];
    this.bsrc = -1;
    this.bdst = -1;
    this.dmask = true;
    this.cull = gl.BACK;
    this.vpx = [0, 0, -1, -1];
    this.po = [0, 0];
    this.cc = [0, 0, 0, 0];
    this.flip = false;
  }

  enable(cap, on) {
    if (this.caps.get(cap) === on) return;
    this.caps.set(cap, on);
    if (on) this.gl.enable(cap);
    else this.gl.disable(cap);
  }

  use(p) {
    if (this.prog !== p) this.gl.useProgram((this.prog = p));
  }

  vao(v) {
    if (this.va !== v) this.gl.bindVertexArray((this.va = v));
  }

  fb(f) {
    if (this.rfb !== f || this.dfb !== f) {
      this.rfb = this.dfb = f;
      this.gl.bindFramebuffer(this.gl.FRAMEBUFFER, f);
    }
  }

  readFb(f) {
    if (this.rfb !== f) this.gl.bindFramebuffer(this.gl.READ_FRAMEBUFFER, (this.rfb = f));
  }

  drawFb(f) {
    if (this.dfb !== f) this.gl.bindFramebuffer(this.gl.DRAW_FRAMEBUFFER, (this.dfb = f));
  }

  rb(r) {
    if (this.rbuf !== r) this.gl.bindRenderbuffer(this.gl.RENDERBUFFER, (this.rbuf = r));
  }

  // The element buffer belongs to the bound vertex array, so it is never cached.
  buffer(target, b) {
    const gl = this.gl;
    if (target === gl.ARRAY_BUFFER) {
      if (this.abuf === b) return;
      this.abuf = b;
    }
    gl.bindBuffer(target, b);
  }

  active(unit) {
    if (this.unit !== unit) this.gl.activeTexture(this.gl.TEXTURE0 + (this.unit = unit));
  }

  bindTex(unit, t) {
    if (this.tex[unit] === t) return;
    this.active(unit);
    this.tex[unit] = t;
    this.gl.bindTexture(this.gl.TEXTURE_2D, t);
  }

  blendFunc(s, d) {
    if (this.bsrc !== s || this.bdst !== d) this.gl.blendFunc((this.bsrc = s), (this.bdst = d));
  }

  depthMask(on) {
    if (this.dmask !== on) this.gl.depthMask((this.dmask = on));
  }

  cullFace(m) {
    if (this.cull !== m) this.gl.cullFace((this.cull = m));
  }

  viewport(x, y, w, h) {
    const v = this.vpx;
    if (v[0] === x && v[1] === y && v[2] === w && v[3] === h) return;
    v[0] = x; v[1] = y; v[2] = w; v[3] = h;
    this.gl.viewport(x, y, w, h);
  }

  polygonOffset(f, u) {
    if (this.po[0] !== f || this.po[1] !== u) {
      this.po[0] = f;
      this.po[1] = u;
      this.gl.polygonOffset(f, u);
    }
  }

  clearColor(r, g, b, a) {
    const c = this.cc;
    if (c[0] === r && c[1] === g && c[2] === b && c[3] === a) return;
    c[0] = r; c[1] = g; c[2] = b; c[3] = a;
    this.gl.clearColor(r, g, b, a);
  }

  flipY(on) {
    if (this.flip !== on) this.gl.pixelStorei(this.gl.UNPACK_FLIP_Y_WEBGL, (this.flip = on));
  }

  // Deleted objects are unbound by WebGL; the cache forgets them too.
  forget(obj) {
    if (this.va === obj) this.va = null;
    if (this.rfb === obj) this.rfb = null;
    if (this.dfb === obj) this.dfb = null;
    if (this.rbuf === obj) this.rbuf = null;
    if (this.abuf === obj) this.abuf = null;
    if (this.prog === obj) this.prog = null;
    for (let i = 0; i < this.tex.length; i++) if (this.tex[i] === obj) this.tex[i] = null;
  }
}

const GL_STATES = new WeakMap();

function glState(gl) {
  let s = GL_STATES.get(gl);
  if (!s) GL_STATES.set(gl, (s = new GLState(gl)));
  return s;
}

// ---------------------------------------------------------------- meshes

// Lit vertex: position 3, normal 3, colour + emissive 4, material (roughness,
// metalness, pattern, baked occlusion) 4, texture coordinate 2.
const VERT_FLOATS = 16;
const VERT_BYTES = VERT_FLOATS * 4;

function toIndexArray(ix, nVerts) {
  if (ix instanceof Uint16Array || ix instanceof Uint32Array) return ix;
  return nVerts > 65535 ? Uint32Array.from(ix) : Uint16Array.from(ix);
}

class Mesh {
  constructor(gl, verts, index) {
    const st = glState(gl);
    const v = verts instanceof Float32Array ? verts : Float32Array.from(verts);
    const ix = toIndexArray(index, v.length / VERT_FLOATS);
    this.gl = gl;
    this.count = ix.length;
    this.type = ix instanceof Uint32Array ? gl.UNSIGNED_INT : gl.UNSIGNED_SHORT;
    this.vao = gl.createVertexArray();
    st.vao(this.vao);
    this.vb = gl.createBuffer();
    st.buffer(gl.ARRAY_BUFFER, this.vb);
    gl.bufferData(gl.ARRAY_BUFFER, v, gl.STATIC_DRAW);
    const attr = [3, 3, 4, 4, 2];
    let off = 0;
    for (let i = 0; i < attr.length; i++) {
      gl.enableVertexAttribArray(i);
      gl.vertexAttribPointer(i, attr[i], gl.FLOAT, false, VERT_BYTES, off);
      off += attr[i] * 4;
    }
    this.ib = gl.createBuffer();
    st.buffer(gl.ELEMENT_ARRAY_BUFFER, this.ib);
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, ix, gl.STATIC_DRAW);
    st.vao(null);
  }

  dispose() {
    const gl = this.gl, st = glState(gl);
    if (!this.vao) return;
    st.forget(this.vao);
    st.forget(this.vb);
    gl.deleteVertexArray(this.vao);
    gl.deleteBuffer(this.vb);
    gl.deleteBuffer(this.ib);
    this.vao = this.vb = this.ib = null;
    this.count = 0;
  }
}

// ---------------------------------------------------------------- shaders

const PAT = {
  none: 0, wood: 1, carpet: 2, marble: 3, fabric: 4, plaster: 5, arcade: 6,
  face: 7, metal: 8, leaf: 9, panel: 10, glass: 11, dance: 12,
};

const SH_LIT_VS = `#version 300 es
precision highp float;
layout(location=0) in vec3 aPos;
layout(location=1) in vec3 aNrm;
layout(location=2) in vec4 aCol;
layout(location=3) in vec4 aMat;
layout(location=4) in vec2 aUV;
uniform mat4 uVP, uModel;
out vec3 vWP; out vec3 vN; out vec4 vCol; out vec4 vMat; out vec2 vUV; out vec3 vOP;
void main() {
  vec4 wp = uModel * vec4(aPos, 1.0);
  vWP = wp.xyz;
  vN = mat3(uModel) * aNrm;
  vCol = aCol; vMat = aMat; vUV = aUV; vOP = aPos;
  gl_Position = uVP * wp;
}`;

// Surface patterns, painted in object space before lighting.
const SH_PATTERNS = `
float h21(vec2 p) { p = fract(p * vec2(123.34, 456.21)); p += dot(p, p + 45.32); return fract(p.x * p.y); }
float vn(vec2 p) {
  vec2 i = floor(p), f = fract(p), w = f * f * (3.0 - 2.0 * f);
  return mix(mix(h21(i), h21(i + vec2(1, 0)), w.x), mix(h21(i + vec2(0, 1)), h21(i + vec2(1, 1)), w.x), w.y);
}
float fbm(vec2 p) {
  float s = 0.0, a = 0.5;
  for (int i = 0; i < 4; i++) { s += a * vn(p); p = 2.03 * p + 17.1; a *= 0.5; }
  return s;
}
float fill(float d) { return clamp(0.5 - d / max(fwidth(d), 0.0001), 0.0, 1.0); }
float segDist(vec2 p, vec2 a, vec2 b) {
  vec2 pa = p - a, ba = b - a;
  return length(pa - ba * clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0));
}

void pattern(int id, vec3 P, vec2 uv, float lod, inout vec3 alb, inout float rough, inout float wrap,
             inout float h, inout float es, inout vec3 ec) {
  if (id == 1) { // wood planks along X
    float row = floor(P.z / 0.22);
    float sx = P.x + 4.0 * h21(vec2(row, 3.0));
    float sg = floor(sx / 1.8);
    float tone = 0.78 + 0.4 * h21(vec2(row, sg));
    float g = fbm(vec2(1.2 * sx, 38.0 * P.z) + 7.0 * row);
    float rings = 0.5 * sin(9.0 * sx + 7.0 * g) + 0.5;
    alb *= tone * (1.0 + (0.25 * g + 0.08 * rings - 0.165) * lod);
    float wz = max(0.03, 1.5 * fwidth(P.z / 0.22)), wx = max(0.008, 1.5 * fwidth(sx / 1.8));
    float fz = fract(P.z / 0.22), fx = fract(sx / 1.8);
    float seam = smoothstep(0.0, wz, fz) * (1.0 - smoothstep(1.0 - wz, 1.0, fz))
               * smoothstep(0.0, wx, fx) * (1.0 - smoothstep(1.0 - wx, 1.0, fx));
    seam = mix(1.0, seam, 0.8 * lod + 0.2);
    alb *= mix(0.6, 1.0, seam);
    h = (0.5 * seam + 0.12 * g) * lod;
    rough = mix(1.4 * rough, rough, seam);
  } else if (id == 2) { // carpet
    float n = fbm(26.0 * P.xz), n2 = fbm(3.0 * P.xz);
    alb *= 1.0 + (0.35 * n - 0.17) * lod + 0.12 * n2 - 0.06;
    h = 0.3 * n * lod;
    rough = 1.0;
  } else if (id == 3) { // marble tiles of 1.2 m
    vec2 f = fract(P.xz / 1.2);
    float gr = min(min(f.x, 1.0 - f.x), min(f.y, 1.0 - f.y));
    float gm = smoothstep(0.0, max(0.008, 1.5 * fwidth(P.x / 1.2)), gr);
    gm = mix(1.0, gm, 0.7 * lod + 0.3);
    vec2 cell = floor(P.xz / 1.2);
    float vv = abs(sin(2.0 * (0.8 * P.x + 1.3 * P.z) + 7.0 * fbm(1.5 * P.xz + 3.0 * cell)));
    float vein = pow(1.0 - vv, 10.0);
    alb *= (0.92 + 0.08 * h21(cell)) * (1.0 - 0.35 * vein);
    alb = mix(0.55 * alb, alb, gm);
    h = 0.4 * gm;
    rough = mix(0.9, rough, gm);
  } else if (id == 4) { // fabric
    float n = fbm(22.0 * vec2(P.x + P.z, P.y));
    alb *= 0.95 + 0.1 * n;
    h = 0.06 * n;
    rough = 0.95;
    wrap = 0.3;
  } else if (id == 5) { // plaster
    float n = fbm(4.0 * vec2(P.x + 0.7 * P.z, P.y));
    alb *= 0.94 + 0.12 * n;
    h = 0.2 * n;
  } else if (id == 6) { // arcade carpet with neon shapes
    float n = fbm(22.0 * P.xz);
    alb *= 1.0 + (0.3 * n - 0.15) * lod;
    rough = 1.0;
    vec2 cs = P.xz / 1.4, cid = floor(cs), f = fract(cs) - 0.5;
    float r = h21(cid), sh = h21(cid + 7.1);
    vec3 neon = r < 0.25 ? vec3(0.05, 0.8, 0.95) : r < 0.5 ? vec3(0.95, 0.25, 0.6)
              : r < 0.75 ? vec3(0.95, 0.8, 0.1) : vec3(0.5, 0.95, 0.2);
    float d;
    if (sh < 0.33) d = abs(length(f) - 0.22) - 0.035;
    else if (sh < 0.66) { vec2 q = abs(f); d = abs(max(q.x, 1.15 * q.y + 0.58 * q.x) - 0.22) - 0.03; }
    else d = max(abs(f.y - 0.07 * sin(14.0 * f.x)) - 0.03, abs(f.x) - 0.3);
    float m = fill(d);
    alb = mix(alb, 0.3 * mix(neon, vec3(0.45), 0.55), m);
    es += 0.02 * m;
    ec = mix(ec, neon, m);
  } else if (id == 7) { // face on the front of a head ellipsoid
    vec2 p = vec2(5.0 * (uv.x - 0.5), 2.5 * (uv.y - 0.5));
    vec3 ink = vec3(0.04, 0.03, 0.05);
    if (uFace.w > 0.5) {
      vec3 led = vec3(0.1, 0.9, 1.0);
      for (int i = 0; i < 2; i++) {
        float s = i == 0 ? -1.0 : 1.0;
        vec2 q = abs(p - vec2(0.33 * s, 0.06)) - vec2(0.11, 0.06 * max(uFace.x, 0.15));
        float m = fill(max(q.x, q.y));
        alb = mix(alb, led, m);
        es += 2.0 * m;
        ec = mix(ec, led, m);
      }
      float m = fill(max(abs(p.y + 0.3) - 0.015 - 0.05 * uFace.y, abs(p.x) - 0.16));
      alb = mix(alb, led, m);
      es += 1.5 * m;
      ec = mix(ec, led, m);
    } else {
      float bl = max(uFace.x, 0.06);
      for (int i = 0; i < 2; i++) {
        float s = i == 0 ? -1.0 : 1.0;
        vec2 c = vec2(0.31 * s, 0.06);
        float m = fill(0.115 * (length((p - c) / vec2(0.115, 0.155 * bl)) - 1.0));
        vec3 eyeC = mix(ink, 0.6 * uEyeCol, smoothstep(0.0, 0.16, (c.y - p.y + 0.08) * bl));
        alb = mix(alb, eyeC, m);
        rough = mix(rough, 0.15, m);
        float hl = fill(length(p - c - vec2(0.035, 0.06 * bl)) - 0.04 * bl);
        alb = mix(alb, vec3(1.0), hl * m);
        es += 0.6 * hl * m;
        ec = mix(ec, vec3(1.0), hl * m);
        float h2 = fill(length(p - c - vec2(-0.04, -0.05 * bl)) - 0.018 * bl) * m;
        alb = mix(alb, vec3(1.0), h2);
        float bd = segDist(p, c + vec2(-0.09, 0.25 + 0.04 * uFace.z), c + vec2(0.09, 0.26 + 0.02 * uFace.z));
        alb = mix(alb, 1.5 * ink + 0.3 * alb, 0.85 * fill(bd - 0.022));
        float bk = length((p - vec2(0.5 * s, -0.16)) / vec2(0.13, 0.07));
        alb = mix(alb, vec3(1.0, 0.42, 0.48), 0.35 * (1.0 - smoothstep(0.2, 1.0, bk)));
      }
      float mo = uFace.y;
      if (mo > 0.05) {
        float d = 0.08 * (length((p - vec2(0.0, -0.3)) / vec2(0.09, 0.03 + 0.09 * mo)) - 1.0);
        vec3 mc = mix(vec3(0.35, 0.05, 0.08), vec3(0.95, 0.45, 0.5), 1.0 - smoothstep(-0.36 - 0.05 * mo, -0.3, p.y));
        alb = mix(alb, mc, fill(d));
      } else {
        float d = max(abs(length((p - vec2(0.0, -0.2)) / vec2(1.0, 0.75)) - 0.12) - 0.014, p.y + 0.24);
        alb = mix(alb, 1.8 * ink, fill(d));
      }
    }
  } else if (id == 8) { // brushed metal
    float n = vn(vec2(300.0 * P.x, 4.0 * P.y) + 300.0 * P.z);
    alb *= 0.85 + 0.2 * n;
  } else if (id == 9) { // leaf
    float vein = abs(uv.x - 0.5);
    alb *= 0.8 + 0.35 * smoothstep(0.0, 0.08, vein) * (0.7 + 0.3 * uv.y);
    wrap = 0.5;
  } else if (id == 10) { // acoustic panels, diagonal grooves every 1.1 m
    float c = fract((P.x + P.z) / 1.1);
    float groove = smoothstep(0.0, 0.03, c) * (1.0 - smoothstep(0.97, 1.0, c));
    float n = fbm(25.0 * vec2(P.x + P.z, P.y));
    alb *= mix(0.4, 1.0, groove) * (0.85 + 0.25 * n);
    h = 0.5 * groove;
    rough = 0.95;
  } else if (id == 12) { // LED dance floor: a new set of lit tiles on every beat
    vec2 gq = P.xz / 0.775, tid = floor(gq), f = fract(gq);
    float b = floor(uBeat);
    float r = h21(tid + vec2(1.37 * b, 0.71 * b));
    vec3 tc = r < 0.25 ? vec3(1.0, 0.1, 0.6) : r < 0.5 ? vec3(0.1, 0.8, 1.0)
            : r < 0.75 ? vec3(0.6, 0.2, 1.0) : vec3(1.0, 0.75, 0.1);
    float pulse = (1.0 - fract(uBeat)) * (1.0 - fract(uBeat));
    float on = h21(3.1 * tid + b) >= 0.42 ? 1.0 : 0.0;
    float edge = min(min(f.x, 1.0 - f.x), min(f.y, 1.0 - f.y));
    float tile = smoothstep(0.02, 0.06, edge);
    alb = vec3(0.02);
    rough = 0.12;
    es += tile * (on * (0.5 + 1.1 * pulse) + 0.06);
    ec = tc;
  }
}
`;

const SH_LIT_FS = `#version 300 es
precision highp float;
precision highp sampler2DShadow;
in vec3 vWP; in vec3 vN; in vec4 vCol; in vec4 vMat; in vec2 vUV; in vec3 vOP;
uniform vec3 uCam, uFog, uSky, uGround, uKeyDir, uKeyCol, uScrPos, uScrGlow, uTint, uEyeCol;
uniform vec2 uFogR;
uniform float uEmis, uTime, uTexel, uShadowOn, uBeat;
uniform vec4 uFace;
uniform mat4 uLightVP;
uniform sampler2DShadow uShadow;
uniform vec4 uPL[8];
uniform vec3 uPLC[8];
uniform int uNPL;
out vec4 oColor;

const float PI = 3.14159265;
vec3 gAlb, gF0;
float gRough, gMetal, gWrap;
${SH_PATTERNS}
vec3 brdf(vec3 N, vec3 V, vec3 L, vec3 lc) {
  float NLr = dot(N, L);
  float NL = clamp((NLr + gWrap) / (1.0 + gWrap), 0.0, 1.0);
  if (NL <= 0.0) return vec3(0.0);
  vec3 H = normalize(L + V);
  float NH = max(dot(N, H), 0.0), NV = max(dot(N, V), 0.001), VH = max(dot(V, H), 0.0), NLs = max(NLr, 0.0);
  float a = gRough * gRough, a2 = a * a;
  float dd = NH * NH * (a2 - 1.0) + 1.0;
  float D = a2 / (PI * dd * dd);
  float k = (gRough + 1.0) * (gRough + 1.0) / 8.0;
  float G = NV / (NV * (1.0 - k) + k) * NLs / (NLs * (1.0 - k) + k);
  vec3 F = gF0 + (1.0 - gF0) * pow(max(1.0 - VH, 0.0), 5.0);
  vec3 spec = D * G * F / (4.0 * NV * max(NLs, 0.001) + 0.001) * NLs;
  return ((1.0 - F) * (1.0 - gMetal) * gAlb / PI * NL + spec) * lc;
}

float shadowAt(vec3 wp, vec3 n) {
  if (uShadowOn < 0.5) return 1.0;
  vec4 c = uLightVP * vec4(wp + n * 0.06, 1.0);
  vec3 s = c.xyz / c.w * 0.5 + 0.5;
  if (s.x < 0.0 || s.x > 1.0 || s.y < 0.0 || s.y > 1.0 || s.z > 1.0) return 1.0;
  float z = s.z - 0.0018, t = uTexel;
  return 0.25 * (textureLod(uShadow, vec3(s.xy + vec2(-0.7, -0.3) * t, z), 0.0)
               + textureLod(uShadow, vec3(s.xy + vec2(0.3, -0.7) * t, z), 0.0)
               + textureLod(uShadow, vec3(s.xy + vec2(0.7, 0.3) * t, z), 0.0)
               + textureLod(uShadow, vec3(s.xy + vec2(-0.3, 0.7) * t, z), 0.0));
}

void main() {
  vec3 N0 = normalize(vN);
  vec3 N = N0;
  vec3 V = normalize(uCam - vWP);
  vec3 alb = vCol.rgb * uTint;
  float rough = vMat.x, metal = vMat.y, ao = vMat.w;
  int pat = int(floor(vMat.z + 0.5));
  float es = vCol.a + uEmis, h = 0.0, wrap = 0.0;
  vec3 ec = alb;
  float lod = clamp(1.0 - length(fwidth(vOP)) * 6.0, 0.0, 1.0);
  pattern(pat, vOP, vUV, lod, alb, rough, wrap, h, es, ec);

  vec3 dpx = dFdx(vWP), dpy = dFdy(vWP);
  float hx = dFdx(h), hy = dFdy(h);
  if (h != 0.0) {
    vec3 r1 = cross(dpy, N), r2 = cross(N, dpx);
    float det = dot(dpx, r1);
    if (abs(det) > 1e-8) N = normalize(N - ((hx * r1 + hy * r2) / det) * 0.02);
  }
  rough = clamp(max(rough, min(0.7, 2.0 * length(fwidth(N0)))), 0.08, 1.0);

  gAlb = alb; gRough = rough; gMetal = metal; gWrap = wrap;
  gF0 = mix(vec3(0.04), alb, metal);
  float NV = max(dot(N, V), 0.001);

  vec3 col = mix(uGround, uSky, N.y * 0.5 + 0.5) * alb * (1.0 - 0.8 * metal) * ao;
  vec3 R = reflect(-V, N);
  vec3 env = mix(uGround * 0.6, uSky * 1.4, smoothstep(-0.3, 0.7, R.y));
  vec3 Fr = gF0 + (max(vec3(1.0 - rough), gF0) - gF0) * pow(max(1.0 - NV, 0.0), 5.0);
  col += env * Fr * (1.0 - 0.85 * rough) * ao;

  col += brdf(N, V, -uKeyDir, uKeyCol) * shadowAt(vWP, N);

  for (int i = 0; i < 8; i++) {
    if (i >= uNPL) break;
    vec3 L = uPL[i].xyz - vWP;
    float d = length(L);
    float x = d / max(uPL[i].w, 0.0001);
    float att = clamp(1.0 - x * x * x * x, 0.0, 1.0);
    att = att * att / (1.0 + 0.6 * d * d);
    col += brdf(N, V, L / max(d, 0.001), uPLC[i] * att);
  }

  vec3 Ls = uScrPos - vWP;
  float ds = length(Ls);
  float sa = clamp(1.0 - ds / 26.0, 0.0, 1.0);
  col += uScrGlow * alb * sa * sa * (0.9 * max(dot(N, Ls / max(ds, 0.001)), 0.0) + 0.1);

  col += ec * clamp(es, 0.0, 4.0) * 0.85;

  float f = smoothstep(uFogR.x, uFogR.y, length(vWP - uCam));
  col = mix(col, uFog, f);

  // NaN fails every comparison, so this clears NaN and infinities alike.
  if (!all(lessThan(abs(col), vec3(1e30)))) col = vec3(0.0);
  oColor = vec4(max(col, 0.0), 1.0);
}`;

const SH_SHADOW_VS = `#version 300 es
layout(location=0) in vec3 aPos;
uniform mat4 uVP, uModel;
void main() { gl_Position = uVP * uModel * vec4(aPos, 1.0); }`;

const SH_SHADOW_FS = `#version 300 es
precision mediump float;
out vec4 oColor;
void main() { oColor = vec4(1.0); }`;

const SH_TEX_VS = `#version 300 es
precision highp float;
layout(location=0) in vec3 aPos;
layout(location=1) in vec2 aUV;
uniform mat4 uVP, uModel;
out vec2 vUV; out vec3 vWP;
void main() {
  vec4 wp = uModel * vec4(aPos, 1.0);
  vWP = wp.xyz; vUV = aUV;
  gl_Position = uVP * wp;
}`;

const SH_TEX_FS = `#version 300 es
precision highp float;
in vec2 vUV; in vec3 vWP;
uniform sampler2D uTex;
uniform float uAlpha, uBright, uCRT, uTime;
uniform vec2 uFit, uFogR;
uniform vec3 uCam, uFog;
out vec4 oColor;
void main() {
  vec2 q = vUV - 0.5;
  bool crt = uCRT > 0.5;
  if (crt) q *= 1.0 + 0.15 * dot(q, q);
  vec2 s = q * uFit + 0.5;
  vec4 t = texture(uTex, s);
  bool inside = s.x >= 0.0 && s.x <= 1.0 && s.y >= 0.0 && s.y <= 1.0;
  vec3 col = inside ? pow(t.rgb, vec3(2.2)) : vec3(0.0);
  float a = inside ? t.a : 1.0;
  col *= uBright;
  if (crt) {
    col *= 0.78 + 0.22 * sin(vUV.y * 420.0 + uTime * 5.0);
    col *= 1.0 - 2.0 * dot(q, q);
    col += vec3(0.004, 0.006, 0.008);
  }
  col = mix(col, uFog, 0.8 * smoothstep(uFogR.x, uFogR.y, length(vWP - uCam)));
  oColor = vec4(max(col, 0.0), a * uAlpha);
}`;

const SH_GLOW_FS = `#version 300 es
precision highp float;
in vec3 vWP; in vec3 vN; in vec4 vCol; in vec4 vMat; in vec2 vUV; in vec3 vOP;
uniform vec3 uCam, uTint;
uniform float uInt, uTime;
out vec4 oColor;
void main() {
  vec3 N = normalize(vN), V = normalize(uCam - vWP);
  float e = pow(abs(dot(N, V)), 1.6);
  float along = 1.0 - vUV.y;
  float dust = 0.85 + 0.15 * sin(7.0 * vWP.x + 0.7 * uTime) * sin(9.0 * vWP.y - 0.5 * uTime) * sin(5.0 * vWP.z + 0.3 * uTime);
  vec3 c = uTint * vCol.rgb * e * along * uInt * dust;
  if (!all(lessThan(abs(c), vec3(1e30)))) c = vec3(0.0);
  oColor = vec4(max(c, 0.0), 1.0);
}`;

// One triangle that covers the screen, made from the vertex index.
const SH_FULL_VS = `#version 300 es
out vec2 vUV;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUV = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}`;

const SH_PRE_FS = `#version 300 es
precision highp float;
in vec2 vUV;
uniform sampler2D uSrc;
uniform vec2 uTx;
uniform float uTh;
out vec4 oColor;
void main() {
  vec3 c = 0.25 * (texture(uSrc, vUV + vec2(-1.0, -1.0) * uTx).rgb + texture(uSrc, vUV + vec2(1.0, -1.0) * uTx).rgb
                 + texture(uSrc, vUV + vec2(-1.0, 1.0) * uTx).rgb + texture(uSrc, vUV + vec2(1.0, 1.0) * uTx).rgb);
  if (!all(lessThan(abs(c), vec3(1e30)))) c = vec3(0.0);
  c = min(c, vec3(60.0));
  float br = max(c.r, max(c.g, c.b));
  float k = max(br - uTh, 0.0);
  k = k * k / (0.5 * br + k + 0.0001);
  oColor = vec4(c * k / max(br, 0.0001), 1.0);
}`;

const SH_DOWN_FS = `#version 300 es
precision highp float;
in vec2 vUV;
uniform sampler2D uSrc;
uniform vec2 uTx;
out vec4 oColor;
void main() {
  vec3 c = 4.0 * texture(uSrc, vUV).rgb
         + texture(uSrc, vUV + vec2(-1.0, -1.0) * uTx).rgb + texture(uSrc, vUV + vec2(1.0, -1.0) * uTx).rgb
         + texture(uSrc, vUV + vec2(-1.0, 1.0) * uTx).rgb + texture(uSrc, vUV + vec2(1.0, 1.0) * uTx).rgb;
  oColor = vec4(c / 8.0, 1.0);
}`;

const SH_UP_FS = `#version 300 es
precision highp float;
in vec2 vUV;
uniform sampler2D uSrc;
uniform vec2 uTx;
out vec4 oColor;
void main() {
  vec3 c = texture(uSrc, vUV + vec2(-2.0, 0.0) * uTx).rgb + texture(uSrc, vUV + vec2(2.0, 0.0) * uTx).rgb
         + texture(uSrc, vUV + vec2(0.0, -2.0) * uTx).rgb + texture(uSrc, vUV + vec2(0.0, 2.0) * uTx).rgb
         + 2.0 * (texture(uSrc, vUV + vec2(-1.0, -1.0) * uTx).rgb + texture(uSrc, vUV + vec2(1.0, -1.0) * uTx).rgb
                + texture(uSrc, vUV + vec2(-1.0, 1.0) * uTx).rgb + texture(uSrc, vUV + vec2(1.0, 1.0) * uTx).rgb);
  oColor = vec4(c / 12.0, 1.0);
}`;

const SH_COMP_FS = `#version 300 es
precision highp float;
in vec2 vUV;
uniform sampler2D uScene, uBloom;
uniform float uBloomK, uExp, uTime;
uniform vec2 uRes;
out vec4 oColor;
const vec3 LUMA = vec3(0.299, 0.587, 0.114);
vec3 fxaa(vec2 uv) {
  vec2 tx = 1.0 / uRes;
  vec3 cM = texture(uScene, uv).rgb;
  float lM = dot(cM, LUMA);
  float la = dot(texture(uScene, uv + vec2(-1.0, -1.0) * tx).rgb, LUMA);
  float lb = dot(texture(uScene, uv + vec2(1.0, -1.0) * tx).rgb, LUMA);
  float lc = dot(texture(uScene, uv + vec2(-1.0, 1.0) * tx).rgb, LUMA);
  float ld = dot(texture(uScene, uv + vec2(1.0, 1.0) * tx).rgb, LUMA);
  float mn = min(lM, min(min(la, lb), min(lc, ld)));
  float mx = max(lM, max(max(la, lb), max(lc, ld)));
  vec2 dir = vec2(-((la + lb) - (lc + ld)), (la + lc) - (lb + ld));
  float reduce = max((la + lb + lc + ld) * 0.03, 0.002);
  dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), -8.0, 8.0) * tx;
  vec3 A = 0.5 * (texture(uScene, uv - dir / 6.0).rgb + texture(uScene, uv + dir / 6.0).rgb);
  vec3 B = A * 0.5 + 0.25 * (texture(uScene, uv - dir / 2.0).rgb + texture(uScene, uv + dir / 2.0).rgb);
  float lB = dot(B, LUMA);
  return (lB < mn || lB > mx) ? A : B;
}
void main() {
  vec3 c = fxaa(vUV) + texture(uBloom, vUV).rgb * uBloomK;
  vec3 x = c * uExp;
  c = clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
  c = pow(c, vec3(1.0 / 2.2));
  c = mix(vec3(dot(c, LUMA)), c, 1.08);
  vec2 q = vUV - 0.5;
  c *= 1.0 - 0.55 * dot(q, q);
  c += (fract(sin(dot(vUV * uRes + uTime, vec2(12.9898, 78.233))) * 43758.5453) - 0.5) / 255.0;
  oColor = vec4(c, 1.0);
}`;

function numberedSource(src) {
  return src.split('\n').map((l, i) => String(i + 1).padStart(4) + '  ' + l).join('\n');
}

function compileShader(gl, type, src) {
  const s = gl.createShader(type);
  gl.shaderSource(s, src);
  gl.compileShader(s);
  if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(s) || '';
    console.error('shader compile failed:\n' + log + '\n' + numberedSource(src));
    gl.deleteShader(s);
    throw new Error(log + '\n' + src.slice(0, 80));
  }
  return s;
}

// A linked program with its uniform locations by name ("uPL[0]" is filed as "uPL").
function buildProgram(gl, vsSrc, fsSrc) {
  const vs = compileShader(gl, gl.VERTEX_SHADER, vsSrc);
  const fs = compileShader(gl, gl.FRAGMENT_SHADER, fsSrc);
  const p = gl.createProgram();
  gl.attachShader(p, vs);
  gl.attachShader(p, fs);
  gl.linkProgram(p);
  gl.deleteShader(vs);
  gl.deleteShader(fs);
  if (!gl.getProgramParameter(p, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(p) || '';
    gl.deleteProgram(p);
    throw new Error(log);
  }
  const u = {};
  const n = gl.getProgramParameter(p, gl.ACTIVE_UNIFORMS);
  for (let i = 0; i < n; i++) {
    const info = gl.getActiveUniform(p, i);
    const name = info.name.replace(/\[0\]$/, '');
    u[name] = gl.getUniformLocation(p, info.name);
  }
  return { p, u };
}

// ---------------------------------------------------------------- renderer

const QUALITY = {
  alto: { scale: 1, shadow: 2048, msaa: 4, bloom: 5 },
  medio: { scale: 0.85, shadow: 1024, msaa: 0, bloom: 4 },
  baixo: { scale: 0.65, shadow: 0, msaa: 0, bloom: 3 },
};

const SHADOW_HALF = 20; // metres of the square the shadow map covers around the camera target
const NEAR = 0.08;
const FAR = 140;
const MAX_LIGHTS = 8;
const IDENTITY = new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
const WHITE = [1, 1, 1];
const FACE_DEFAULT = [1, 0, 0, 0];
const EYE_DEFAULT = [0.25, 0.15, 0.08];
const FIT_DEFAULT = [1, 1];

class Renderer {
  constructor(canvas) {
    const gl = canvas.getContext('webgl2', {
      antialias: false,
      alpha: false,
      powerPreference: 'high-performance',
      preserveDrawingBuffer: false,
    });
    if (!gl) throw new Error('Seu computador não suporta WebGL2.');
    this.gl = gl;
    this.canvas = canvas;
    this.st = glState(gl);
    this.hdr = !!gl.getExtension('EXT_color_buffer_float');
    gl.getExtension('OES_texture_float_linear');

    this.P = {
      lit: buildProgram(gl, SH_LIT_VS, SH_LIT_FS),
      shadow: buildProgram(gl, SH_SHADOW_VS, SH_SHADOW_FS),
      tex: buildProgram(gl, SH_TEX_VS, SH_TEX_FS),
      glow: buildProgram(gl, SH_LIT_VS, SH_GLOW_FS),
      pre: buildProgram(gl, SH_FULL_VS, SH_PRE_FS),
      down: buildProgram(gl, SH_FULL_VS, SH_DOWN_FS),
      up: buildProgram(gl, SH_FULL_VS, SH_UP_FS),
      comp: buildProgram(gl, SH_FULL_VS, SH_COMP_FS),
    };
    this.fsVao = gl.createVertexArray();
    // Samplers never change unit: shadow map, screen textures and post sources on 0, bloom on 1.
    this.st.use(this.P.comp.p);
    gl.uniform1i(this.P.comp.u.uScene, 0);
    gl.uniform1i(this.P.comp.u.uBloom, 1);

    // A 1×1 comparison texture stands in for the shadow map when there is none, so
    // the lit program's shadow sampler is always bound to a depth texture.
    this.noShadow = this._depthTex(1);

    this.quality = 'alto';
    this.Q = QUALITY.alto;
    this.lights = [];
    this.fog = [0.012, 0.01, 0.02];
    this.fogR = [30, 80];
    this.sky = [0.09, 0.085, 0.12];
    this.ground = [0.035, 0.028, 0.04];
    this.keyDir = norm([-0.35, -1, -0.28]);
    this.keyCol = [1.25, 1.12, 1.0];
    this.scrPos = [0, 3, -11];
    this.scrGlow = [0, 0, 0];
    this.exposure = 1.0;
    this.bloomK = 0.3;
    this.beat = undefined;
    this.vp = Mat.ident();
    this.cam = [0, 0, 0];
    this.list = [];
    this.texList = [];
    this.glowList = [];

    this.rt = null; // size-dependent render targets
    this.shadow = null; // { tex, fb, size }
    this.lightVP = Mat.ident();
    this._lv = new Float32Array(16);
    this._lo = new Float32Array(16);
    this._view = new Float32Array(16);
    this._proj = new Float32Array(16);
    this._pl = new Float32Array(MAX_LIGHTS * 4);
    this._plc = new Float32Array(MAX_LIGHTS * 3);
    this._failed = false;
    this.setQuality('alto');
  }

  // Unknown names fall back to "alto", the default preset.
  setQuality(q) {
    if (!Object.prototype.hasOwnProperty.call(QUALITY, q)) q = 'alto';
    this.quality = q;
    this.Q = QUALITY[q];
    if (this.rt) this.rt.w = this.rt.h = 0; // rebuilt on the next render
    this._dropShadow();
    if (this.Q.shadow > 0) this._makeShadow(this.Q.shadow);
  }

  add(mesh, model, o) {
    o = o || {};
    this.list.push({
      mesh,
      model: model || IDENTITY,
      tint: o.tint || WHITE,
      emis: o.emis || 0,
      face: o.face || FACE_DEFAULT,
      eye: o.eye || EYE_DEFAULT,
      cast: o.cast !== false,
    });
  }

  addTex(quad, tex, model, o) {
    this.texList.push({ quad, tex, model: model || IDENTITY, o: o || {} });
  }

  addGlow(mesh, model, o) {
    this.glowList.push({ mesh, model: model || IDENTITY, o: o || {} });
  }

  render(eye, target, fov, time) {
    if (fov === undefined) fov = 0.95;
    if (time === undefined) time = 0;
    try {
      if (!this.gl.isContextLost()) this._frame(eye, target, fov, time);
    } catch (e) {
      // One report is enough: a broken frame would otherwise flood the console at 60 Hz.
      if (!this._failed) {
        this._failed = true;
        console.error('render failed:', e);
      }
    }
    this.list.length = 0;
    this.texList.length = 0;
    this.glowList.length = 0;
  }

  project(p) {
    const m = this.vp, x = p[0], y = p[1], z = p[2];
    const w = m[3] * x + m[7] * y + m[11] * z + m[15];
    if (!(w > 0.1)) return null;
    const cx = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w;
    const cy = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
    const c = this.canvas;
    return { x: (cx * 0.5 + 0.5) * c.clientWidth, y: (1 - (cy * 0.5 + 0.5)) * c.clientHeight, d: w };
  }

  // ------------------------------------------------------------ targets

  _depthTex(size) {
    const gl = this.gl, st = this.st;
    const t = gl.createTexture();
    st.bindTex(0, t);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.DEPTH_COMPONENT24, size, size, 0, gl.DEPTH_COMPONENT, gl.UNSIGNED_INT, null);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_COMPARE_MODE, gl.COMPARE_REF_TO_TEXTURE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_COMPARE_FUNC, gl.LEQUAL);
    return t;
  }

  _makeShadow(size) {
    const gl = this.gl, st = this.st;
    const tex = this._depthTex(size);
    const fb = gl.createFramebuffer();
    st.fb(fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.DEPTH_ATTACHMENT, gl.TEXTURE_2D, tex, 0);
    gl.drawBuffers([gl.NONE]);
    gl.readBuffer(gl.NONE);
    const ok = gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE;
    st.fb(null);
    if (!ok) {
      // A device that cannot render depth textures simply gets no shadows.
      st.forget(fb);
      st.forget(tex);
      gl.deleteFramebuffer(fb);
      gl.deleteTexture(tex);
      return;
    }
    this.shadow = { tex, fb, size };
  }

  _dropShadow() {
    if (!this.shadow) return;
    const gl = this.gl;
    this.st.forget(this.shadow.fb);
    this.st.forget(this.shadow.tex);
    gl.deleteFramebuffer(this.shadow.fb);
    gl.deleteTexture(this.shadow.tex);
    this.shadow = null;
  }

  _colorTex(w, h) {
    const gl = this.gl;
    const t = gl.createTexture();
    this.st.bindTex(0, t);
    if (this.hdr) gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA16F, w, h, 0, gl.RGBA, gl.HALF_FLOAT, null);
    else gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return t;
  }

  _colorFb(tex) {
    const gl = this.gl;
    const fb = gl.createFramebuffer();
    this.st.fb(fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    return fb;
  }

  _depthRb(w, h, samples) {
    const gl = this.gl;
    const rb = gl.createRenderbuffer();
    this.st.rb(rb);
    if (samples > 1) gl.renderbufferStorageMultisample(gl.RENDERBUFFER, samples, gl.DEPTH_COMPONENT24, w, h);
    else gl.renderbufferStorage(gl.RENDERBUFFER, gl.DEPTH_COMPONENT24, w, h);
    return rb;
  }

  _deleteTargets() {
    const rt = this.rt, gl = this.gl, st = this.st;
    if (!rt) return;
    const kill = (o, del) => {
      if (o) {
        st.forget(o);
        del.call(gl, o);
      }
    };
    kill(rt.sceneTex, gl.deleteTexture);
    kill(rt.sceneFb, gl.deleteFramebuffer);
    kill(rt.sceneDepth, gl.deleteRenderbuffer);
    if (rt.msaa) {
      kill(rt.msaa.fb, gl.deleteFramebuffer);
      kill(rt.msaa.color, gl.deleteRenderbuffer);
      kill(rt.msaa.depth, gl.deleteRenderbuffer);
    }
    for (const b of rt.bloom) {
      kill(b.tex, gl.deleteTexture);
      kill(b.fb, gl.deleteFramebuffer);
    }
    this.rt = null;
  }

  _buildTargets(w, h) {
    const gl = this.gl, st = this.st;
    this._deleteTargets();
    const rt = { w, h, sceneTex: null, sceneFb: null, sceneDepth: null, msaa: null, bloom: [] };
    this.rt = rt;
    rt.sceneTex = this._colorTex(w, h);
    rt.sceneFb = this._colorFb(rt.sceneTex);
    rt.sceneDepth = this._depthRb(w, h, 0);
    gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.DEPTH_ATTACHMENT, gl.RENDERBUFFER, rt.sceneDepth);
    if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE && this.hdr) {
      // The float extension was offered but its targets do not work here: fall back to 8 bits.
      st.fb(null);
      this.hdr = false;
      this._buildTargets(w, h);
      return;
    }

    const samples = Math.min(this.Q.msaa, gl.getParameter(gl.MAX_SAMPLES) || 0);
    if (samples > 1) {
      const m = { fb: null, color: null, depth: null };
      try {
        m.color = gl.createRenderbuffer();
        st.rb(m.color);
        gl.renderbufferStorageMultisample(gl.RENDERBUFFER, samples, this.hdr ? gl.RGBA16F : gl.RGBA8, w, h);
        m.depth = this._depthRb(w, h, samples);
        m.fb = gl.createFramebuffer();
        st.fb(m.fb);
        gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.RENDERBUFFER, m.color);
        gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.DEPTH_ATTACHMENT, gl.RENDERBUFFER, m.depth);
        if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE) rt.msaa = m;
      } catch (e) {
        // MSAA the device refuses is dropped without a word.
      }
      if (!rt.msaa) {
        for (const [o, del] of [[m.fb, gl.deleteFramebuffer], [m.color, gl.deleteRenderbuffer], [m.depth, gl.deleteRenderbuffer]]) {
          if (o) {
            st.forget(o);
            del.call(gl, o);
          }
        }
      }
    }

    let bw = w, bh = h;
    for (let i = 0; i < this.Q.bloom; i++) {
      bw = Math.max(1, bw >> 1);
      bh = Math.max(1, bh >> 1);
      const tex = this._colorTex(bw, bh);
      rt.bloom.push({ tex, fb: this._colorFb(tex), w: bw, h: bh });
    }
    st.fb(null);
    st.rb(null);
  }

  _checkTargets() {
    const c = this.canvas;
    const d = Math.min((typeof devicePixelRatio === 'number' && devicePixelRatio) || 1, 2);
    const cw = c.clientWidth || 0, ch = c.clientHeight || 0;
    const bw = Math.floor(cw * d), bh = Math.floor(ch * d);
    if (c.width !== bw || c.height !== bh) {
      c.width = bw;
      c.height = bh;
    }
    const w = Math.max(2, Math.floor(cw * d * this.Q.scale));
    const h = Math.max(2, Math.floor(ch * d * this.Q.scale));
    if (this.rt && this.rt.w === w && this.rt.h === h) return;
    this._buildTargets(w, h);
  }

  // ------------------------------------------------------------ frame

  _frame(eye, target, fov, time) {
    const gl = this.gl, st = this.st, P = this.P;
    this._checkTargets();
    const rt = this.rt;
    const W = rt.w, H = rt.h;

    Mat.persp(fov, W / H, NEAR, FAR, this._proj);
    Mat.lookAt(eye, target, undefined, this._view);
    Mat.mul(this._proj, this._view, this.vp);
    this.cam = [eye[0], eye[1], eye[2]];

    // Shadow pass: an orthographic view along the key light over a square around the
    // camera target, snapped to whole texels so shadow edges do not crawl.
    const sh = this.shadow;
    if (sh) {
      const L = this.keyDir;
      const tx = (2 * SHADOW_HALF) / sh.size;
      const lv = Mat.lookAt([-L[0], -L[1], -L[2]], [0, 0, 0], [0, 0, 1], this._lv);
      const g = Mat.apply(lv, [target[0], 0, target[2]]);
      const cx = Math.round(g[0] / tx) * tx, cy = Math.round(g[1] / tx) * tx;
      Mat.ortho(cx - SHADOW_HALF, cx + SHADOW_HALF, cy - SHADOW_HALF, cy + SHADOW_HALF, -80, 80, this._lo);
      Mat.mul(this._lo, lv, this.lightVP);

      st.fb(sh.fb);
      st.viewport(0, 0, sh.size, sh.size);
      st.depthMask(true);
      gl.clear(gl.DEPTH_BUFFER_BIT);
      st.enable(gl.DEPTH_TEST, true);
      st.enable(gl.BLEND, false);
      st.enable(gl.POLYGON_OFFSET_FILL, true);
      st.polygonOffset(2.5, 6);
      st.enable(gl.CULL_FACE, true);
      st.cullFace(gl.FRONT);
      const p = P.shadow;
      st.use(p.p);
      gl.uniformMatrix4fv(p.u.uVP, false, this.lightVP);
      for (const e of this.list) {
        if (!e.cast || !e.mesh || !e.mesh.vao) continue;
        st.vao(e.mesh.vao);
        gl.uniformMatrix4fv(p.u.uModel, false, e.model);
        gl.drawElements(gl.TRIANGLES, e.mesh.count, e.mesh.type, 0);
      }
      st.enable(gl.POLYGON_OFFSET_FILL, false);
      st.cullFace(gl.BACK);
    }

    // Scene pass into the HDR target.
    st.fb(rt.msaa ? rt.msaa.fb : rt.sceneFb);
    st.viewport(0, 0, W, H);
    const fog = this.fog;
    st.clearColor(fog[0], fog[1], fog[2], 1);
    st.depthMask(true);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    st.enable(gl.DEPTH_TEST, true);
    st.enable(gl.BLEND, false);
    st.enable(gl.CULL_FACE, true);
    st.cullFace(gl.BACK);

    const beat = this.beat ? this.beat : (time * 124) / 60;
    const lit = P.lit, u = lit.u;
    st.use(lit.p);
    gl.uniformMatrix4fv(u.uVP, false, this.vp);
    gl.uniform3fv(u.uCam, this.cam);
    gl.uniform3fv(u.uFog, fog);
    gl.uniform2fv(u.uFogR, this.fogR);
    gl.uniform3fv(u.uSky, this.sky);
    gl.uniform3fv(u.uGround, this.ground);
    gl.uniform3fv(u.uKeyDir, this.keyDir);
    gl.uniform3fv(u.uKeyCol, this.keyCol);
    gl.uniform3fv(u.uScrPos, this.scrPos);
    gl.uniform3fv(u.uScrGlow, this.scrGlow);
    gl.uniform1f(u.uTime, time);
    gl.uniform1f(u.uBeat, beat);
    gl.uniformMatrix4fv(u.uLightVP, false, this.lightVP);
    gl.uniform1f(u.uShadowOn, sh ? 1 : 0);
    gl.uniform1f(u.uTexel, sh ? 1 / sh.size : 0);
    gl.uniform1i(u.uShadow, 0);
    st.bindTex(0, sh ? sh.tex : this.noShadow);
    const nl = Math.min(this.lights.length, MAX_LIGHTS);
    const pl = this._pl, plc = this._plc;
    for (let i = 0; i < nl; i++) {
      const l = this.lights[i], c = l.c || WHITE;
      pl[i * 4] = l.x; pl[i * 4 + 1] = l.y; pl[i * 4 + 2] = l.z; pl[i * 4 + 3] = l.r;
      plc[i * 3] = c[0]; plc[i * 3 + 1] = c[1]; plc[i * 3 + 2] = c[2];
    }
    gl.uniform4fv(u.uPL, pl);
    gl.uniform3fv(u.uPLC, plc);
    gl.uniform1i(u.uNPL, nl);
    for (const e of this.list) {
      if (!e.mesh || !e.mesh.vao) continue;
      st.vao(e.mesh.vao);
      gl.uniformMatrix4fv(u.uModel, false, e.model);
      gl.uniform3fv(u.uTint, e.tint);
      gl.uniform1f(u.uEmis, e.emis);
      gl.uniform4fv(u.uFace, e.face);
      gl.uniform3fv(u.uEyeCol, e.eye);
      gl.drawElements(gl.TRIANGLES, e.mesh.count, e.mesh.type, 0);
    }

    // Screens and signs, in list order.
    if (this.texList.length) {
      const tp = P.tex, tu = tp.u;
      st.use(tp.p);
      st.enable(gl.CULL_FACE, false);
      gl.uniformMatrix4fv(tu.uVP, false, this.vp);
      gl.uniform3fv(tu.uCam, this.cam);
      gl.uniform3fv(tu.uFog, fog);
      gl.uniform2fv(tu.uFogR, this.fogR);
      gl.uniform1f(tu.uTime, time);
      gl.uniform1i(tu.uTex, 0);
      st.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
      for (const e of this.texList) {
        const q = e.quad, o = e.o;
        if (!q || !q.vao || !e.tex) continue;
        st.vao(q.vao);
        st.bindTex(0, e.tex.t);
        gl.uniformMatrix4fv(tu.uModel, false, e.model);
        gl.uniform1f(tu.uAlpha, o.alpha === undefined ? 1 : o.alpha);
        gl.uniform1f(tu.uBright, o.bright === undefined ? 1 : o.bright);
        gl.uniform2fv(tu.uFit, o.fit || FIT_DEFAULT);
        gl.uniform1f(tu.uCRT, o.crt ? 1 : 0);
        st.enable(gl.BLEND, !!o.blend);
        st.depthMask(!o.blend);
        gl.drawElements(gl.TRIANGLES, q.count, gl.UNSIGNED_SHORT, 0);
      }
      st.enable(gl.BLEND, false);
      st.depthMask(true);
    }

    // Light beams, added on top without writing depth.
    if (this.glowList.length) {
      const gp = P.glow, gu = gp.u;
      st.use(gp.p);
      st.enable(gl.CULL_FACE, false);
      st.enable(gl.BLEND, true);
      st.blendFunc(gl.ONE, gl.ONE);
      st.depthMask(false);
      gl.uniformMatrix4fv(gu.uVP, false, this.vp);
      gl.uniform3fv(gu.uCam, this.cam);
      gl.uniform1f(gu.uTime, time);
      for (const e of this.glowList) {
        if (!e.mesh || !e.mesh.vao) continue;
        const o = e.o;
        st.vao(e.mesh.vao);
        gl.uniformMatrix4fv(gu.uModel, false, e.model);
        gl.uniform3fv(gu.uTint, o.tint || WHITE);
        gl.uniform1f(gu.uInt, o.int === undefined ? 1 : o.int);
        gl.drawElements(gl.TRIANGLES, e.mesh.count, e.mesh.type, 0);
      }
      st.enable(gl.BLEND, false);
      st.depthMask(true);
    }
    st.enable(gl.CULL_FACE, true);

    if (rt.msaa) {
      st.readFb(rt.msaa.fb);
      st.drawFb(rt.sceneFb);
      gl.blitFramebuffer(0, 0, W, H, 0, 0, W, H, gl.COLOR_BUFFER_BIT, gl.NEAREST);
    }

    // Bloom: soft-knee pre-filter, a chain of downsamples, then additive upsamples.
    st.enable(gl.DEPTH_TEST, false);
    st.enable(gl.CULL_FACE, false);
    st.vao(this.fsVao);
    const bl = rt.bloom;
    if (bl.length) {
      const pre = P.pre;
      st.use(pre.p);
      gl.uniform1i(pre.u.uSrc, 0);
      gl.uniform2f(pre.u.uTx, 1 / W, 1 / H);
      gl.uniform1f(pre.u.uTh, this.hdr ? 1.6 : 0.85);
      this._pass(bl[0].fb, bl[0].w, bl[0].h, rt.sceneTex);
      const dn = P.down;
      st.use(dn.p);
      gl.uniform1i(dn.u.uSrc, 0);
      for (let i = 1; i < bl.length; i++) {
        gl.uniform2f(dn.u.uTx, 1 / bl[i - 1].w, 1 / bl[i - 1].h);
        this._pass(bl[i].fb, bl[i].w, bl[i].h, bl[i - 1].tex);
      }
      const up = P.up;
      st.use(up.p);
      gl.uniform1i(up.u.uSrc, 0);
      st.enable(gl.BLEND, true);
      st.blendFunc(gl.ONE, gl.ONE);
      for (let i = bl.length - 1; i >= 1; i--) {
        gl.uniform2f(up.u.uTx, 1 / bl[i].w, 1 / bl[i].h);
        this._pass(bl[i - 1].fb, bl[i - 1].w, bl[i - 1].h, bl[i].tex);
      }
      st.enable(gl.BLEND, false);
    }

    // Composite to the canvas.
    const cp = P.comp, cu = cp.u;
    st.fb(null);
    st.viewport(0, 0, this.canvas.width, this.canvas.height);
    st.use(cp.p);
    st.bindTex(1, bl.length ? bl[0].tex : rt.sceneTex);
    st.bindTex(0, rt.sceneTex);
    gl.uniform1f(cu.uBloomK, bl.length ? this.bloomK : 0);
    gl.uniform1f(cu.uExp, this.exposure);
    gl.uniform1f(cu.uTime, time % 100);
    gl.uniform2f(cu.uRes, W, H);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    st.active(0);
  }

  // One full-screen triangle from `src` (unit 0) into `fb`.
  _pass(fb, w, h, src) {
    const st = this.st;
    st.fb(fb);
    st.viewport(0, 0, w, h);
    st.bindTex(0, src);
    this.gl.drawArrays(this.gl.TRIANGLES, 0, 3);
  }
}

// ---------------------------------------------------------------- geometry builder

function matOf(o) {
  if (o.m && o.r) return Mat.mul(o.m, o.r);
  return o.m || o.r || null;
}

function patId(p) {
  if (typeof p === 'string') return PAT[p] || 0;
  return p || 0;
}

class Geo {
  constructor() {
    this.v = [];
    this.ix = [];
    this.n = 0;
  }

  // Placement B = m × T(c) × r; returns null when it is the plain translation.
  _place(cx, cy, cz, o) {
    if (!o.m && !o.r) return null;
    let B = Mat.T(cx, cy, cz);
    if (o.m) B = Mat.mul(o.m, B);
    if (o.r) B = Mat.mul(B, o.r);
    return B;
  }

  // Appends one vertex; p and n are in the primitive's local frame unless B is false.
  _vert(B, cx, cy, cz, px, py, pz, nx, ny, nz, col, e, mat, ao, u, v) {
    let x, y, z;
    if (B) {
      x = B[0] * px + B[4] * py + B[8] * pz + B[12];
      y = B[1] * px + B[5] * py + B[9] * pz + B[13];
      z = B[2] * px + B[6] * py + B[10] * pz + B[14];
      const tx = B[0] * nx + B[4] * ny + B[8] * nz;
      const ty = B[1] * nx + B[5] * ny + B[9] * nz;
      const tz = B[2] * nx + B[6] * ny + B[10] * nz;
      const l = Math.hypot(tx, ty, tz) || 1;
      nx = tx / l;
      ny = ty / l;
      nz = tz / l;
    } else {
      x = px + cx;
      y = py + cy;
      z = pz + cz;
    }
    if (e > 0 && Geo.EKF) e *= Geo.EKF([x, y, z], col);
    this.v.push(x, y, z, nx, ny, nz, col[0], col[1], col[2], e, mat[0], mat[1], mat[2], ao, u, v);
    return this.n++;
  }

  _mat(o) {
    return [o.rough === undefined ? 0.6 : o.rough, o.metal || 0, patId(o.pat)];
  }

  // Triangulates an nu × nv block of vertices starting at `base` (index base + i·nv + j).
  _grid(base, nu, nv, flip) {
    const ix = this.ix;
    for (let i = 0; i < nu - 1; i++) {
      for (let j = 0; j < nv - 1; j++) {
        const a = base + i * nv + j, b = a + nv, c = b + 1, d = a + 1;
        if (flip) ix.push(a, c, b, a, d, c);
        else ix.push(a, b, c, a, c, d);
      }
    }
  }

  rbox(cx, cy, cz, w, h, d, r, colour, o) {
    o = o || {};
    const H = [w / 2, h / 2, d / 2];
    r = Math.min(Math.max(r || 0, 0.0005), 0.999 * H[0], 0.999 * H[1], 0.999 * H[2]);
    const seg = o.seg || (r > 0.04 ? 3 : 1);
    const base = o.ao === undefined ? 0.75 : o.ao;
    const col = rgb(colour), top = o.top !== undefined ? rgb(o.top) : null;
    const e = (o.e || 0) * Geo.EK;
    const mat = this._mat(o);
    const B = this._place(cx, cy, cz, o);
    const lists = H.map((hh) => {
      const L = [];
      for (let k = 0; k <= seg; k++) L.push(-hh + r * (1 - Math.cos((k / seg) * Math.PI / 2)));
      for (let k = seg; k >= 0; k--) L.push(hh - r * (1 - Math.cos((k / seg) * Math.PI / 2)));
      return L;
    });
    const inner = [H[0] - r, H[1] - r, H[2] - r];
    const p = [0, 0, 0];
    for (let a = 0; a < 3; a++) {
      const b = (a + 1) % 3, c = (a + 2) % 3;
      for (const s of [1, -1]) {
        const start = this.n;
        const lb = lists[b], lc = lists[c];
        for (let i = 0; i < lb.length; i++) {
          for (let j = 0; j < lc.length; j++) {
            p[a] = s * H[a];
            p[b] = lb[i];
            p[c] = lc[j];
            const q0 = Math.max(-inner[0], Math.min(inner[0], p[0]));
            const q1 = Math.max(-inner[1], Math.min(inner[1], p[1]));
            const q2 = Math.max(-inner[2], Math.min(inner[2], p[2]));
            const n = norm([p[0] - q0, p[1] - q1, p[2] - q2]);
            const px = q0 + n[0] * r, py = q1 + n[1] * r, pz = q2 + n[2] * r;
            const pos = [px, py, pz];
            const t = (py + H[1]) / (2 * H[1]);
            const ao = base + (1 - base) * Math.min(1, 1.6 * t);
            const cc = top && n[1] > 0.7 ? top : col;
            this._vert(B, cx, cy, cz, px, py, pz, n[0], n[1], n[2], cc, e, mat, ao,
              pos[b] / (2 * H[b]) + 0.5, pos[c] / (2 * H[c]) + 0.5);
          }
        }
        this._grid(start, lb.length, lc.length, s < 0);
      }
    }
    return this;
  }

  ellip(cx, cy, cz, rx, ry, rz, colour, o) {
    o = o || {};
    const seg = o.seg || 24, vseg = o.vseg || 16;
    const t0 = o.t0 === undefined ? 0 : o.t0, t1 = o.t1 === undefined ? Math.PI : o.t1;
    const base = o.ao === undefined ? 1 : o.ao;
    const col = rgb(colour), e = (o.e || 0) * Geo.EK, mat = this._mat(o);
    const B = this._place(cx, cy, cz, o);
    const start = this.n;
    for (let i = 0; i <= vseg; i++) {
      const th = t0 + ((t1 - t0) * i) / vseg;
      const st = Math.sin(th), ct = Math.cos(th);
      for (let j = 0; j <= seg; j++) {
        const ph = -Math.PI + (2 * Math.PI * j) / seg;
        const ux = st * Math.sin(ph), uy = ct, uz = st * Math.cos(ph);
        const n = norm([ux / rx, uy / ry, uz / rz]);
        this._vert(B, cx, cy, cz, ux * rx, uy * ry, uz * rz, n[0], n[1], n[2], col, e, mat,
          base + (1 - base) * (uy * 0.5 + 0.5), j / seg, 1 - th / Math.PI);
      }
    }
    this._grid(start, vseg + 1, seg + 1, false);
    return this;
  }

  sphere(cx, cy, cz, r, colour, o) {
    return this.ellip(cx, cy, cz, r, r, r, colour, o);
  }

  lathe(cx, cy, cz, profile, colour, o) {
    o = o || {};
    const seg = o.seg || 24;
    const base = o.ao === undefined ? 0.8 : o.ao;
    const col = rgb(colour), top = o.top !== undefined ? rgb(o.top) : null;
    const e = (o.e || 0) * Geo.EK, mat = this._mat(o);
    const B = this._place(cx, cy, cz, o);
    const np = profile.length;
    if (np < 2) return this;
    const nrm = profile.map((pt, k) => {
      if (pt.length >= 4) {
        const l = Math.hypot(pt[2], pt[3]) || 1;
        return [pt[2] / l, pt[3] / l];
      }
      const a = profile[Math.max(0, k - 1)], b = profile[Math.min(np - 1, k + 1)];
      const dr = b[0] - a[0], dy = b[1] - a[1];
      const l = Math.hypot(dy, dr) || 1;
      return [dy / l, -dr / l];
    });
    const h0 = profile[0][1], span = profile[np - 1][1] - h0 || 1;
    for (const inside of o.both ? [false, true] : [false]) {
      const start = this.n, sgn = inside ? -1 : 1;
      for (let k = 0; k < np; k++) {
        const [rad, hgt] = profile[k];
        const nr = nrm[k][0] * sgn, ny = nrm[k][1] * sgn;
        const ao = base + (1 - base) * Math.min(1, (1.5 * (hgt - h0)) / span);
        const cc = top && nrm[k][1] > 0.7 ? top : col;
        for (let j = 0; j <= seg; j++) {
          const ph = (2 * Math.PI * j) / seg, s = Math.sin(ph), c = Math.cos(ph);
          this._vert(B, cx, cy, cz, rad * s, hgt, rad * c, nr * s, ny, nr * c, cc, e, mat, ao, j / seg, k / (np - 1));
        }
      }
      this._grid(start, np, seg + 1, !inside);
    }
    return this;
  }

  cyl(cx, cy, cz, r, h, colour, o) {
    o = o || {};
    const b = o.bevel === undefined ? Math.min(0.02, 0.3 * r, 0.3 * h) : o.bevel;
    const r2 = o.r2 === undefined ? r : o.r2;
    let prof = [[0, 0, 0, -1], [r - b, 0, 0, -1], [r, b], [r2, h - b], [r2 - b, h, 0, 1], [0, h, 0, 1]];
    if (o.open) prof = prof.slice(2, 4);
    return this.lathe(cx, cy, cz, prof, colour, o);
  }

  cone(cx, cy, cz, r, h, colour, o) {
    return this.lathe(cx, cy, cz, [[0, 0, 0, -1], [r, 0, 0, -1], [r, 0.001], [0, h]], colour, o);
  }

  capsule(cx, cy, cz, r, len, colour, o) {
    o = Object.assign({ seg: 16 }, o || {});
    const prof = [];
    for (let k = 0; k <= 6; k++) {
      const a = -Math.PI / 2 + (k / 6) * (Math.PI / 2);
      prof.push([r * Math.cos(a), -len + r * Math.sin(a), Math.cos(a), Math.sin(a)]);
    }
    for (let k = 0; k <= 6; k++) {
      const a = (k / 6) * (Math.PI / 2);
      prof.push([r * Math.cos(a), r * Math.sin(a), Math.cos(a), Math.sin(a)]);
    }
    return this.lathe(cx, cy, cz, prof, colour, o);
  }

  torus(cx, cy, cz, R, r, colour, o) {
    o = o || {};
    const seg = o.seg || 28, vseg = o.vseg || 10;
    const arc = o.arc === undefined ? 2 * Math.PI : o.arc, a0 = o.a0 || 0;
    const base = o.ao === undefined ? 1 : o.ao;
    const col = rgb(colour), e = (o.e || 0) * Geo.EK, mat = this._mat(o);
    const B = this._place(cx, cy, cz, o);
    const start = this.n;
    for (let i = 0; i <= seg; i++) {
      const u = a0 + (arc * i) / seg, su = Math.sin(u), cu = Math.cos(u);
      for (let j = 0; j <= vseg; j++) {
        const v = (2 * Math.PI * j) / vseg, sv = Math.sin(v), cv = Math.cos(v);
        this._vert(B, cx, cy, cz, (R + r * cv) * su, r * sv, (R + r * cv) * cu, cv * su, sv, cv * cu, col, e, mat,
          base, i / seg, j / vseg);
      }
    }
    this._grid(start, seg + 1, vseg + 1, false);
    return this;
  }

  // A horizontal rectangle whose coordinates are final: placement options are ignored.
  plane(x0, z0, x1, z1, y, colour, o) {
    o = o || {};
    const col = rgb(colour), e = (o.e || 0) * Geo.EK, mat = this._mat(o);
    const ny = o.down ? -1 : 1;
    const s = this.n;
    this._vert(null, 0, 0, 0, x0, y, z1, 0, ny, 0, col, e, mat, 1, 0, 0);
    this._vert(null, 0, 0, 0, x1, y, z1, 0, ny, 0, col, e, mat, 1, 1, 0);
    this._vert(null, 0, 0, 0, x1, y, z0, 0, ny, 0, col, e, mat, 1, 1, 1);
    this._vert(null, 0, 0, 0, x0, y, z0, 0, ny, 0, col, e, mat, 1, 0, 1);
    // Counter-clockwise seen from the side the normal points to, whatever the corner order.
    const up = (x1 - x0) * (z1 - z0) >= 0;
    if (up === !o.down) this.ix.push(s, s + 1, s + 2, s, s + 2, s + 3);
    else this.ix.push(s, s + 2, s + 1, s, s + 3, s + 2);
    return this;
  }

  build(gl) {
    const v = new Float32Array(this.v);
    const ix = this.n > 65535 ? new Uint32Array(this.ix) : new Uint16Array(this.ix);
    return new Mesh(gl, v, ix);
  }
}

Geo.EK = 1;
Geo.EKF = null;

// ---------------------------------------------------------------- textured quads and textures

class TexQuad {
  constructor(gl, w, h, o) {
    o = o || {};
    const R = o.curveR, b = o.bulge;
    const nx = R || b ? 24 : 1, ny = b ? 16 : 1;
    const v = new Float32Array((nx + 1) * (ny + 1) * 5);
    let k = 0;
    for (let j = 0; j <= ny; j++) {
      for (let i = 0; i <= nx; i++) {
        const u = i / nx, t = j / ny;
        let x = (u - 0.5) * w, z = 0;
        const y = (t - 0.5) * h;
        if (R) {
          const a = x / R;
          x = R * Math.sin(a);
          z = R - R * Math.cos(a);
        } else if (b) {
          const a = 2 * (u - 0.5), c = 2 * (t - 0.5);
          z = b * (1 - 0.5 * (a * a + c * c));
        }
        v[k++] = x; v[k++] = y; v[k++] = z; v[k++] = u; v[k++] = t;
      }
    }
    const ix = new Uint16Array(nx * ny * 6);
    k = 0;
    for (let j = 0; j < ny; j++) {
      for (let i = 0; i < nx; i++) {
        const p = j * (nx + 1) + i;
        ix[k++] = p; ix[k++] = p + 1; ix[k++] = p + nx + 2;
        ix[k++] = p; ix[k++] = p + nx + 2; ix[k++] = p + nx + 1;
      }
    }
    const st = glState(gl);
    this.gl = gl;
    this.count = ix.length;
    this.vao = gl.createVertexArray();
    st.vao(this.vao);
    this.vb = gl.createBuffer();
    st.buffer(gl.ARRAY_BUFFER, this.vb);
    gl.bufferData(gl.ARRAY_BUFFER, v, gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 20, 0);
    gl.enableVertexAttribArray(1);
    gl.vertexAttribPointer(1, 2, gl.FLOAT, false, 20, 12);
    this.ib = gl.createBuffer();
    st.buffer(gl.ELEMENT_ARRAY_BUFFER, this.ib);
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, ix, gl.STATIC_DRAW);
    st.vao(null);
  }

  dispose() {
    const gl = this.gl, st = glState(gl);
    if (!this.vao) return;
    st.forget(this.vao);
    st.forget(this.vb);
    gl.deleteVertexArray(this.vao);
    gl.deleteBuffer(this.vb);
    gl.deleteBuffer(this.ib);
    this.vao = this.vb = this.ib = null;
    this.count = 0;
  }
}

class Tex {
  constructor(gl, src, mip) {
    const st = glState(gl);
    this.gl = gl;
    this.mip = !!mip;
    this.w = 1;
    this.h = 1;
    this._sized = false; // storage matches w × h from a real upload
    this.t = gl.createTexture();
    st.bindTex(0, this.t);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array([0, 0, 0, 255]));
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, this.mip ? gl.LINEAR_MIPMAP_LINEAR : gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    if (this.mip) gl.generateMipmap(gl.TEXTURE_2D);
    if (src) this.update(src);
  }

  // Uploads a video, canvas or image; false (texture untouched) when it has no picture yet.
  update(src) {
    if (!src) return false;
    const isVideo = typeof src.videoWidth === 'number';
    const w = isVideo ? src.videoWidth : src.naturalWidth || src.width || 0;
    const h = isVideo ? src.videoHeight : src.naturalHeight || src.height || 0;
    if (!w || !h) return false;
    // A video with its size known but no decoded frame would upload as blank.
    if (isVideo && typeof src.readyState === 'number' && src.readyState < 2) return false;
    const gl = this.gl, st = glState(gl);
    st.bindTex(0, this.t);
    st.flipY(true);
    let ok = true;
    try {
      if (this._sized && w === this.w && h === this.h) {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, gl.RGBA, gl.UNSIGNED_BYTE, src);
      } else {
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, src);
      }
      if (this.mip) gl.generateMipmap(gl.TEXTURE_2D);
    } catch (e) {
      ok = false;
    } finally {
      st.flipY(false);
    }
    if (!ok) return false;
    this.w = w;
    this.h = h;
    this._sized = true;
    return true;
  }

  dispose() {
    glState(this.gl).forget(this.t);
    this.gl.deleteTexture(this.t);
    this.t = null;
  }
}

function canvasTex(gl, w, h, draw) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  draw(c.getContext('2d'), w, h);
  return new Tex(gl, c, true);
}
