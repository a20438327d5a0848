'use strict';
/*
 * Frame benchmark scene: a venue of the real one's size (four rooms, about 1 000 m²,
 * furniture merged into two static meshes), 24 walking avatar-sized meshes, eight point
 * lights, signs, screens and light beams. BENCH.run(frames, parts) renders through
 * requestAnimationFrame and reports JavaScript time per frame and GL calls per frame.
 */
const BENCH = {
  build(R, parts) {
    const gl = R.gl;
    const rnd = (() => {
      let s = 7;
      return () => ((s = (s * 16807) % 2147483647) / 2147483647);
    })();
    const rooms = [
      { x0: -14, x1: 14, z0: -12, z1: 14, h: 6.5, floor: PAT.wood, col: '#6b4a2f' },
      { x0: 14, x1: 26, z0: 0, z1: 14, h: 4.6, floor: PAT.arcade, col: '#1d1a2e' },
      { x0: -30, x1: -14, z0: 0, z1: 14, h: 4.6, floor: PAT.marble, col: '#d8d2c8' },
      { x0: 14, x1: 26, z0: -12, z1: 0, h: 5, floor: PAT.carpet, col: '#2a1838' },
    ];
    const world = new Geo(), ceil = new Geo();
    for (const r of rooms) {
      ceil.plane(r.x0, r.z0, r.x1, r.z1, 0, r.col, { pat: r.floor });
      ceil.plane(r.x0, r.z0, r.x1, r.z1, r.h, '#1a1622', { down: true, pat: PAT.plaster });
      const w = r.x1 - r.x0, d = r.z1 - r.z0, cx = (r.x0 + r.x1) / 2, cz = (r.z0 + r.z1) / 2;
      world.rbox(cx, r.h / 2, r.z0, w, r.h, 0.2, 0.02, '#5d5470', { pat: PAT.plaster });
      world.rbox(cx, r.h / 2, r.z1, w, r.h, 0.2, 0.02, '#5d5470', { pat: PAT.plaster });
      world.rbox(r.x0, r.h / 2, cz, 0.2, r.h, d, 0.02, '#4d4660', { pat: PAT.panel });
      world.rbox(r.x1, r.h / 2, cz, 0.2, r.h, d, 0.02, '#4d4660', { pat: PAT.panel });
      // Ceiling lamps on a grid.
      for (let x = r.x0 + 3; x < r.x1 - 1; x += 4) {
        for (let z = r.z0 + 3; z < r.z1 - 1; z += 4) {
          ceil.cyl(x, r.h - 0.3, z, 0.25, 0.3, '#fff1d6', { e: 2, seg: 16 });
          ceil.cyl(x, r.h - 0.02, z, 0.01, 0.02, '#333', { seg: 6 });
        }
      }
    }
    // Cinema: three tiers of sofas, a curved screen frame, floor cushions.
    for (let row = 0; row < 3; row++) {
      for (const sx of [-3.3, 3.3]) {
        const z = -4.54 + row * 3.3, y = row * 0.25;
        if (row) world.rbox(0, y / 2, z, 16, y, 3, 0.03, '#2b2336', { pat: PAT.carpet });
        world.rbox(sx, y + 0.25, z, 3, 0.5, 1, 0.12, '#3a2b5a', { pat: PAT.fabric, top: '#4a3a6e' });
        world.rbox(sx, y + 0.7, z + 0.4, 3, 0.8, 0.25, 0.1, '#3a2b5a', { pat: PAT.fabric });
        world.rbox(sx - 1.55, y + 0.45, z, 0.25, 0.9, 1, 0.1, '#3a2b5a', { pat: PAT.fabric });
        world.rbox(sx + 1.55, y + 0.45, z, 0.25, 0.9, 1, 0.1, '#3a2b5a', { pat: PAT.fabric });
      }
    }
    for (let i = 0; i < 4; i++) world.ellip(-3 + 2 * i, 0.25, -7.2, 0.45, 0.25, 0.45, '#7c3aed', { pat: PAT.fabric });
    world.rbox(0, 3.2, -11.7, 17, 7.6, 0.3, 0.05, '#111', { metal: 0.5 });
    // Lounge: bar, round tables with chairs, armchairs, plants.
    world.rbox(-11.8, 0.55, 11.6, 1, 1.1, 4.6, 0.08, '#3b2416', { pat: PAT.wood, top: '#d8d2c8' });
    for (let i = 0; i < 6; i++) world.cyl(-13.5, 1.2 + 0.35 * (i % 2), 9.8 + i * 0.8, 0.08, 0.3, i % 2 ? '#22c55e' : '#f59e0b', { rough: 0.1 });
    for (const z of [10.4, 11.6, 12.8]) world.cyl(-11.3, 0, z, 0.22, 0.82, '#27272a', { metal: 0.8, rough: 0.3 });
    for (const z of [6.8, 11.4]) {
      world.cyl(-6.5, 0, z, 0.55, 0.75, '#d9d2c5', { pat: PAT.marble, rough: 0.3 });
      for (const x of [-7.55, -5.45]) world.rbox(x, 0.3, z, 0.5, 0.6, 0.5, 0.06, '#7c2d12', { pat: PAT.fabric });
    }
    for (let i = 0; i < 4; i++) {
      const a = (i * Math.PI) / 2;
      world.rbox(1 + 2.2 * Math.sin(a), 0.35, 9.5 + 1.7 * Math.cos(a), 1, 0.7, 1, 0.2, '#be185d', { pat: PAT.fabric, r: Mat.RY(a) });
    }
    world.cyl(1, 0, 9.5, 0.9, 0.4, '#3b2416', { pat: PAT.wood });
    for (let i = 0; i < 10; i++) {
      const x = -13 + rnd() * 26, z = 4 + rnd() * 9;
      world.cyl(x, 0, z, 0.3, 0.45, '#8a5a3c', { seg: 16 });
      world.ellip(x, 0.95, z, 0.45, 0.6, 0.45, '#2f7d3b', { pat: PAT.leaf, seg: 16, vseg: 10 });
    }
    // VIP: five TV stations with benches and three arcade cabinets.
    for (let i = 0; i < 5; i++) {
      const x = 16.3 + (i % 3) * 3.9, z = i < 3 ? 0.6 : 13.4;
      world.rbox(x, 0.4, z, 1.6, 0.8, 0.5, 0.04, '#3b2416', { pat: PAT.wood });
      world.rbox(x, 1.25, z, 1.3, 0.9, 0.4, 0.08, '#d4d4d8', { metal: 0.2 });
      world.cyl(x, 0, z + 1.3, 0.2, 0.64, '#18181b', { seg: 16 });
      world.rbox(x + 1.2, 0.25, z + 2.66, 3.2, 0.5, 0.5, 0.08, '#4c1d95', { pat: PAT.fabric });
    }
    for (let i = 0; i < 3; i++) {
      const x = 18 + i * 2.5;
      world.rbox(x, 0.9, 8, 0.9, 1.8, 0.8, 0.06, ['#be123c', '#1d4ed8', '#15803d'][i], { rough: 0.4 });
      world.rbox(x, 1.85, 8.3, 0.9, 0.25, 0.2, 0.04, '#fde047', { e: 2 });
      world.rbox(x, 1.0, 8.42, 0.8, 0.1, 0.3, 0.03, '#111', { r: Mat.RX(-0.3) });
    }
    // Shop: 56 pedestals and colour pads.
    for (let i = 0; i < 56; i++) {
      const x = -28.5 + (i % 14) * 1.05, z = 2 + Math.floor(i / 14) * 3;
      world.cyl(x, 0, z, 0.38, 0.2, '#e5e7eb', { pat: PAT.marble, seg: 20 });
      world.torus(x, 0.2, z, 0.36, 0.025, '#f0abfc', { e: 1.5, seg: 20, vseg: 6 });
    }
    const pads = ['#e0ac69', '#8d5524', '#f1c27d', '#ffdbac', '#1f1308', '#b45309', '#facc15', '#dc2626'];
    for (let i = 0; i < 16; i++) ceil.cyl(-29 + i * 0.9, 0, 13, 0.3, 0.03, pads[i % 8], { seg: 16 });
    // Club: dance floor, DJ booth, corner sofas, speaker stacks.
    ceil.plane(16.5, -9.5, 23.5, -2.5, 0.01, '#111', { pat: PAT.dance });
    world.rbox(20, 0.55, -10.8, 4, 1.1, 1, 0.06, '#111', { metal: 0.5, rough: 0.3 });
    world.rbox(20, 1.12, -10.8, 4, 0.04, 1, 0.02, '#22d3ee', { e: 3 });
    for (const x of [15, 25]) {
      world.rbox(x, 0.3, -1.2, 1.8, 0.6, 1.8, 0.15, '#0f172a', { pat: PAT.fabric });
      for (let k = 0; k < 3; k++) world.rbox(x, 0.5 + k, -11, 1, 1, 0.8, 0.05, '#18181b', { rough: 0.8 });
    }
    world.torus(20, 4.7, -6, 3, 0.05, '#ff3ea5', { e: 3, seg: 48 });
    const worldMesh = world.build(gl), ceilMesh = ceil.build(gl);
    const counts = { worldVertices: world.n, ceilVertices: ceil.n, worldTriangles: (world.ix.length + ceil.ix.length) / 3 };

    // One avatar of the real figure's proportions; `parts` 6 splits it as the app draws it.
    const avatar = (g) => {
      g.lathe(0, 0, 0, [[0, 0.5], [0.185, 0.5], [0.198, 0.525], [0.2, 0.56], [0.19, 0.66], [0.185, 0.74], [0.2, 0.84], [0.19, 0.92], [0.13, 0.985], [0.07, 1.0], [0, 1.01]], '#2563eb', { pat: PAT.fabric });
      g.ellip(0, 0.52, 0, 0.165, 0.08, 0.13, '#1f2937', {});
      g.cyl(0, 0.97, 0, 0.065, 0.12, '#e0ac69', {});
      return g;
    };
    const head = new Geo().ellip(0, 0.26, 0, 0.27, 0.255, 0.26, '#e0ac69', { pat: PAT.face })
      .ellip(-0.27, 0.26, 0, 0.04, 0.065, 0.05, '#e0ac69', {}).ellip(0.27, 0.26, 0, 0.04, 0.065, 0.05, '#e0ac69', {})
      .ellip(0, 0.4, -0.03, 0.285, 0.17, 0.28, '#1f1308', { t1: Math.PI / 2 });
    const leg = () => new Geo().capsule(0, -0.07, 0, 0.075, 0.36, '#1f2937', {}).rbox(0, -0.48, 0.04, 0.13, 0.08, 0.22, 0.04, '#111', {});
    const arm = () => new Geo().capsule(0, -0.05, 0, 0.06, 0.33, '#2563eb', {}).sphere(0, -0.44, 0, 0.06, '#e0ac69', {});
    let meshes;
    if (parts === 6) {
      const torso = avatar(new Geo()), l = leg(), a = arm();
      counts.avatarVertices = torso.n + head.n + 2 * l.n + 2 * a.n;
      meshes = { torso: torso.build(gl), head: head.build(gl), leg: l.build(gl), arm: a.build(gl) };
    } else {
      const g = avatar(new Geo());
      const merge = (src, m) => {
        const base = g.n;
        for (let i = 0; i < src.n; i++) {
          const v = src.v.slice(i * 16, i * 16 + 16);
          const p = Mat.apply(m, v), n = Mat.applyDir(m, v.slice(3, 6));
          g.v.push(p[0], p[1], p[2], n[0], n[1], n[2], ...v.slice(6));
        }
        for (const k of src.ix) g.ix.push(k + base);
        g.n += src.n;
      };
      merge(head, Mat.T(0, 1.04, 0));
      merge(leg(), Mat.T(-0.1, 0.52, 0));
      merge(leg(), Mat.T(0.1, 0.52, 0));
      merge(arm(), Mat.T(-0.215, 0.93, 0));
      merge(arm(), Mat.T(0.215, 0.93, 0));
      counts.avatarVertices = g.n;
      meshes = { whole: g.build(gl) };
    }

    const signs = [];
    for (let i = 0; i < 6; i++) {
      const tex = canvasTex(gl, 512, 128, (c, w, h) => {
        c.fillStyle = '#000';
        c.fillRect(0, 0, w, h);
        c.fillStyle = ['#ff5ac8', '#22d3ee', '#fde047'][i % 3];
        c.font = '900 72px sans-serif';
        c.textAlign = 'center';
        c.textBaseline = 'middle';
        c.fillText(['CINEMA', 'VIP', 'LOJA', 'BALADA', 'BAR', 'NUVRA'][i], w / 2, h / 2);
      });
      signs.push({ tex, quad: new TexQuad(gl, 3, 0.75), model: Mat.chain(Mat.T(-10 + i * 6, 5, -11.85)) });
    }
    const screenTex = canvasTex(gl, 320, 180, (c, w, h) => {
      c.fillStyle = '#1e3a8a';
      c.fillRect(0, 0, w, h);
    });
    const screens = [{ quad: new TexQuad(gl, 16, 7, { curveR: 18 }), model: Mat.T(0, 3.4, -11.4), crt: false }];
    for (let i = 0; i < 5; i++) {
      const x = 16.3 + (i % 3) * 3.9, z = i < 3 ? 0.85 : 13.15;
      screens.push({ quad: new TexQuad(gl, 1.1, 0.75, { bulge: 0.05 }), model: Mat.chain(Mat.T(x, 1.3, z), Mat.RY(i < 3 ? 0 : Math.PI)), crt: true });
    }
    const cone = new Geo().lathe(0, 0, 0, [[0.05, 0], [1.2, 5]], '#ffffff', { seg: 24 }).build(gl);
    const beams = [0, 1, 2, 3, 4].map((i) => Mat.chain(Mat.T(17 + i * 1.5, 4.9, -6), Mat.RX(Math.PI + 0.3 * Math.sin(i))));

    const lights = [];
    for (let i = 0; i < 12; i++) lights.push({ x: -12 + i * 3, y: 3, z: (i % 3) * 5 - 4, r: 8, c: [2.2, 1.8, 1.4] });

    // 24 people walking circles in the main hall.
    const people = Array.from({ length: 24 }, (_, i) => ({ cx: -8 + (i % 6) * 3.2, cz: -2 + Math.floor(i / 6) * 3.5, ph: i * 0.7 }));
    const dummy = { legL: Mat.ident(), legR: Mat.ident(), armL: Mat.ident(), armR: Mat.ident() };

    const frame = (t) => {
      R.lights = lights;
      R.add(worldMesh);
      R.add(ceilMesh, null, { cast: false });
      for (const p of people) {
        const a = t * 0.4 + p.ph;
        const root = Mat.chain(Mat.T(p.cx + Math.sin(a), 0, p.cz + Math.cos(a)), Mat.RY(a + Math.PI / 2));
        if (parts === 6) {
          const sw = Math.sin(t * 6 + p.ph) * 0.5;
          Mat.mul(root, Mat.chain(Mat.T(-0.1, 0.52, 0), Mat.RX(sw)), dummy.legL);
          Mat.mul(root, Mat.chain(Mat.T(0.1, 0.52, 0), Mat.RX(-sw)), dummy.legR);
          Mat.mul(root, Mat.chain(Mat.T(-0.215, 0.93, 0), Mat.RX(-sw)), dummy.armL);
          Mat.mul(root, Mat.chain(Mat.T(0.215, 0.93, 0), Mat.RX(sw)), dummy.armR);
          R.add(meshes.leg, Float32Array.from(dummy.legL));
          R.add(meshes.leg, Float32Array.from(dummy.legR));
          R.add(meshes.torso, root);
          R.add(meshes.arm, Float32Array.from(dummy.armL));
          R.add(meshes.arm, Float32Array.from(dummy.armR));
          R.add(meshes.head, Mat.chain(root, Mat.T(0, 1.04, 0)), { face: [1, 0.2, 0, 0] });
        } else {
          R.add(meshes.whole, root, { face: [1, 0.2, 0, 0] });
        }
      }
      for (const s of signs) R.addTex(s.quad, s.tex, s.model, { bright: 1.4, blend: false });
      for (const s of screens) R.addTex(s.quad, screenTex, s.model, { crt: s.crt, fit: [1, 1] });
      for (const m of beams) R.addGlow(cone, m, { tint: [0.6, 0.3, 0.8], int: 0.3 });
    };
    frame.counts = counts;
    return frame;
  },

  // Renders `frames` frames through requestAnimationFrame; resolves with the figures.
  run(frames, parts, quality) {
    const R = new Renderer(document.getElementById('gl'));
    R.setQuality(quality || 'alto');
    const draw = BENCH.build(R, parts);
    const gl = R.gl;
    let draws = 0, calls = 0;
    for (const name of ['drawElements', 'drawArrays']) {
      const f = gl[name].bind(gl);
      gl[name] = (...a) => {
        draws++;
        return f(...a);
      };
    }
    // Every other GL entry point, to see how much state traffic a frame makes.
    const proto = Object.getPrototypeOf(gl);
    for (const name of Object.getOwnPropertyNames(proto)) {
      if (typeof gl[name] !== 'function' || name === 'drawElements' || name === 'drawArrays' || /^get|^is/.test(name)) continue;
      const f = gl[name].bind(gl);
      gl[name] = (...a) => {
        calls++;
        return f(...a);
      };
    }
    const js = [], renderOnly = [], drawCounts = [], callCounts = [];
    const sync = new Uint8Array(4);
    return new Promise((resolve) => {
      let n = 0;
      const step = (ts) => {
        const t = ts / 1000;
        draws = 0;
        calls = 0;
        const t0 = performance.now();
        draw(t);
        const t1 = performance.now();
        R.render([0, 6, 16], [2, 0.8, 0], 0.95, t);
        const t2 = performance.now();
        if (n >= 5) {
          js.push(t2 - t0);
          renderOnly.push(t2 - t1);
          drawCounts.push(draws);
          callCounts.push(calls);
        }
        // Wait for the GPU to finish this frame before the next one starts, so that no
        // frame's JavaScript is held up by a command queue still full of the last one.
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, sync);
        if (++n < frames + 5) requestAnimationFrame(step);
        else {
          const stat = (a) => {
            const s = a.slice().sort((x, y) => x - y);
            return { mean: a.reduce((x, y) => x + y, 0) / a.length, median: s[s.length >> 1], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
          };
          resolve({
            frames: js.length,
            frameJs: stat(js),
            render: stat(renderOnly),
            drawCalls: stat(drawCounts),
            otherGlCalls: stat(callCounts),
            ...draw.counts,
            hdr: R.hdr,
            size: [R.rt.w, R.rt.h],
          });
        }
      };
      requestAnimationFrame(step);
    });
  },
};
