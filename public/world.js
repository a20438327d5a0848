'use strict';
/*
 * world.js — the shared venue: four connected rooms (main hall with cinema and
 * lounge, VIP room, skin shop, club), their furniture and decoration, and every
 * record the application reads back from them (rooms, platforms, colliders,
 * seats, screens, signs, interaction points, lights, shop slots, colour pads,
 * ad frames, DJ panel, club, spawn, floorAt, roomAt).
 *
 * Seat indices, screen ids and ad slot ids travel between peers: the order of
 * those lists is part of the protocol and must never change.
 *
 * Exports: buildWorld(R)
 * Reads:   Geo, PAT, Mat, TexQuad, canvasTex, rgb, shade (engine.js);
 *          SKIN_TONES, HAIR_COLORS (avatar.js); BRAND (config.js)
 */

// Built once at boot with the renderer's context; returns the world object `W`.
function buildWorld(R) {
  const gl = R.gl;
  const PI = Math.PI, HP = Math.PI / 2;
  const SIGN_FONT = '"Segoe UI", Arial, sans-serif';

  // Static geometry: `G` casts shadows, `C` (floors, ceilings, rugs, pads,
  // ceiling fixtures, stars, wires) does not.
  const G = new Geo();
  const C = new Geo();

  const rooms = [
    { name: 'main', x0: -14, x1: 14, z0: -12, z1: 14, h: 6.5 },
    { name: 'vip', x0: 14, x1: 26, z0: 0, z1: 14, h: 4.6 },
    { name: 'loja', x0: -30, x1: -14, z0: 0, z1: 14, h: 4.6 },
    { name: 'balada', x0: 14, x1: 26, z0: -12, z1: 0, h: 5 },
  ];
  const colliders = [];
  const platforms = [];
  const seats = [];
  const screens = [];
  const signs = [];
  const interact = [];
  const lights = [];
  const shopSlots = [];
  const colorPads = [];
  const adFrames = [];

  // ---- small helpers ----------------------------------------------------
  // Positions computed with sin/cos are rounded so records read as clean numbers.
  const r6 = (v) => Math.round(v * 1e6) / 1e6 || 0;
  const opt = (...parts) => Object.assign({}, ...parts);
  const at = (x, z, ry) => Mat.chain(Mat.T(x, 0, z), Mat.RY(ry || 0));
  const inClub = (x, z) => x > 14.05 && z < 0.05;
  const saturation = (c) => {
    const mx = Math.max(c[0], c[1], c[2]);
    const mn = Math.min(c[0], c[1], c[2]);
    return mx > 0 ? (mx - mn) / mx : 0;
  };
  const collide = (x, z, w, d) => {
    colliders.push({ x0: r6(x - w / 2), x1: r6(x + w / 2), z0: r6(z - d / 2), z1: r6(z + d / 2) });
  };

  // Material shorthands.
  const WOOD = { pat: PAT.wood, rough: 0.35 };
  const FABRIC = { pat: PAT.fabric, rough: 0.92 };
  const CHROME = { metal: 1, rough: 0.18 };
  const GOLD = { metal: 1, rough: 0.3 };
  const CARPET = { pat: PAT.carpet };
  const MARBLE = { pat: PAT.marble, rough: 0.1 };

  // Coloured neon only glows fully inside the club; elsewhere saturated emitters
  // fade to a hint and white or warm lamps glow at about half strength.
  function glowFactor(p, c) {
    if (inClub(p[0], p[2])) return 0.85;
    return saturation(rgb(c)) > 0.45 ? 0.07 : 0.55;
  }

  // ---- records ----------------------------------------------------------
  function addSeat(x, z, y, ry, kind, area, stand, screen) {
    const s = { x: r6(x), z: r6(z), y, ry, kind, area, stand: [r6(stand[0]), r6(stand[1])] };
    if (screen) s.screen = screen;
    seats.push(s);
    return s;
  }
  // The places of a sofa or bench, from the end at its local −x.
  function sofaSeats(x, z, ry, n, o) {
    const sw = o.sw || 0.9, fy = o.fy || 0;
    const sn = Math.sin(ry), cs = Math.cos(ry);
    for (let i = 0; i < n; i++) {
      const lx = (i - (n - 1) / 2) * sw, lz = 0.04;
      const stand = o.stand || [0.95 * sn, 0.95 * cs];
      addSeat(x + lx * cs + lz * sn, z - lx * sn + lz * cs, fy + 0.5, ry, o.kind || 'sofa', o.area, stand, o.screen);
    }
  }
  function addLight(x, y, z, r, base) {
    let c;
    if (!inClub(x, z) && saturation(base) > 0.45) {
      const mean = (base[0] + base[1] + base[2]) / 3;
      c = base.map((v) => (0.35 * v + 0.65 * mean) * 0.35);
    } else {
      c = base.map((v) => v * 0.62);
    }
    lights.push({ x, y, z, r, c });
  }

  // ---- textures -----------------------------------------------------------
  // Fit a line of text into a share of the canvas width, shrinking 2 px at a time.
  function fitFont(c, text, weight, size, maxW) {
    let s = size;
    c.font = weight + ' ' + s + 'px ' + SIGN_FONT;
    while (c.measureText(text).width > maxW && s > 8) {
      s -= 2;
      c.font = weight + ' ' + s + 'px ' + SIGN_FONT;
    }
    return s;
  }
  // Lettering on a transparent canvas 1024 px wide with the sign's aspect.
  // style: 'light' | 'dark' | 'neon'.
  function letteringTex(w, h, title, sub, color, style) {
    const cw = 1024, ch = Math.round((1024 * h) / w);
    return canvasTex(gl, cw, ch, (c, W, H) => {
      c.clearRect(0, 0, W, H);
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      const tx = W / 2, ty = (sub ? 0.4 : 0.52) * H, sy = 0.8 * H;
      fitFont(c, title, 900, Math.round((sub ? 0.46 : 0.62) * H), 0.86 * W);
      if (style === 'neon') {
        c.shadowColor = color;
        c.fillStyle = color;
        c.globalAlpha = 0.9;
        c.shadowBlur = 40;
        c.fillText(title, tx, ty);
        c.globalAlpha = 1;
        c.shadowBlur = 18;
        c.fillText(title, tx, ty);
        c.shadowBlur = 0;
        c.fillStyle = '#ffffff';
        c.fillText(title, tx, ty);
        c.shadowBlur = 8;
        c.lineWidth = 3;
        c.strokeStyle = color;
        c.strokeText(title, tx, ty);
        if (sub) {
          fitFont(c, sub, 700, Math.round(0.17 * H), 0.88 * W);
          c.shadowBlur = 14;
          c.fillStyle = color;
          c.fillText(sub, tx, sy);
          c.shadowBlur = 0;
          c.globalAlpha = 0.8;
          c.fillStyle = '#ffffff';
          c.fillText(sub, tx, sy);
          c.globalAlpha = 1;
        }
        c.shadowBlur = 0;
        return;
      }
      const dark = style === 'dark';
      c.fillStyle = dark ? '#4a1236' : '#ece7f3';
      c.fillText(title, tx, ty);
      if (sub) {
        fitFont(c, sub, 700, Math.round(0.17 * H), 0.86 * W);
        c.fillStyle = dark ? '#6b2150' : '#d9d2e6';
        c.fillText(sub, tx, sy);
      }
    });
  }
  // The view through the lounge windows: a night skyline with lit windows.
  function nightCityTex() {
    return canvasTex(gl, 1024, 600, (c, W, H) => {
      const g = c.createLinearGradient(0, 0, 0, H);
      g.addColorStop(0, '#060818');
      g.addColorStop(0.55, '#1e1b4b');
      g.addColorStop(1, '#7c2d5a');
      c.fillStyle = g;
      c.fillRect(0, 0, W, H);
      c.fillStyle = '#ffffff';
      for (let i = 0; i < 120; i++) {
        c.globalAlpha = 0.2 + 0.15 * (i % 5);
        c.fillRect((97 * i) % W, (53 * i) % (0.45 * H), 2, 2);
      }
      c.globalAlpha = 1;
      c.fillStyle = '#fef3c7';
      c.beginPath();
      c.arc(0.78 * W, 0.18 * H, 34, 0, 2 * PI);
      c.fill();
      const lit = ['#fde68a', '#fca5a5', '#bae6fd'];
      for (let l = 0; l < 2; l++) {          // 0: back layer, 1: front layer
        for (let i = 0; i < 26; i++) {
          const bw = 30 + ((37 * i + 11 * l) % 50);
          const bh = H * (0.25 + ((53 * i + 7 * l) % 40) / 100) * (l === 0 ? 0.8 : 1);
          const bx = (41 * i + 23 * l) % W, by = H - bh;
          c.fillStyle = l === 0 ? '#141a3a' : '#0b0f24';
          c.fillRect(bx, by, bw, bh);
          for (let y = 0; y < 5; y++) {
            for (let x = 0; x < 4; x++) {
              if ((7 * x + 13 * y + i) % 5 >= 2) continue;
              const wx = bx + 4 + 9 * x;
              if (wx + 5 > bx + bw) continue;   // narrow towers show fewer columns
              c.fillStyle = lit[(x + y) % 3];
              c.fillRect(wx, by + 8 + 12 * y, 5, 7);
            }
          }
        }
      }
    });
  }
  function kioskTex() {
    return canvasTex(gl, 330, 250, (c, W, H) => {
      const g = c.createLinearGradient(0, 0, 0, H);
      g.addColorStop(0, '#1e1b4b');
      g.addColorStop(1, '#4a044e');
      c.fillStyle = g;
      c.fillRect(0, 0, W, H);
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      c.fillStyle = '#ffffff';
      c.font = '90px ' + SIGN_FONT;
      c.fillText('🪙', W / 2, 112);
      c.font = '900 40px ' + SIGN_FONT;
      c.fillStyle = '#fde047';
      c.fillText('TOKENS', W / 2, 175);
      c.font = '600 22px ' + SIGN_FONT;
      c.fillStyle = '#ffffff';
      c.fillText('aperte E', W / 2, 215);
    });
  }
  function addSign(tex, w, h, x, y, z, ry, bright, blend) {
    signs.push({ tex, quad: new TexQuad(gl, w, h), model: Mat.chain(Mat.T(x, y, z), Mat.RY(ry)), bright, blend });
  }

  // ---- reusable pieces ------------------------------------------------------
  // Upholstered sofa for n people, front towards local +z, placed by M.
  function sofa(M, n, col, o) {
    o = o || {};
    const sw = o.sw || 0.9, fy = o.fy || 0;
    const w = n * sw + 0.36;
    const F = opt(FABRIC, { m: M, seg: 2 });
    // The base hides under the cushions, so a plain bevel is enough there.
    G.rbox(0, fy + 0.22, 0, w - 0.04, 0.3, 0.92, 0.06, shade(col, 0.85), opt(F, { seg: 1 }));
    for (let i = 0; i < n; i++) {
      const x = (i - (n - 1) / 2) * sw;
      G.rbox(x, fy + 0.36, 0.06, sw - 0.04, 0.16, 0.74, 0.07, col, F);
      G.rbox(x, fy + 0.72, -0.34, sw - 0.06, 0.56, 0.22, 0.08, col, F);
    }
    const armCol = shade(col, 0.8);
    G.rbox(-(w / 2 - 0.1), fy + 0.48, 0, 0.2, 0.42, 0.92, 0.08, armCol, F);
    G.rbox(w / 2 - 0.1, fy + 0.48, 0, 0.2, 0.42, 0.92, 0.08, armCol, F);
    G.rbox(0, fy + 0.62, -0.42, w, 0.84, 0.12, 0.06, shade(col, 0.75), F);
    for (const sx of [-1, 1]) {
      for (const sz of [-1, 1]) {
        G.cyl(sx * (w / 2 - 0.12), fy, sz * 0.34, 0.03, 0.08, '#c9a227', opt(GOLD, { m: M, seg: 8 }));
      }
    }
  }
  // Potted plant of scale s, with its collider.
  function plant(x, z, s) {
    G.lathe(x, 0, z, [
      [0, 0, 0, -1], [0.22 * s, 0, 0, -1], [0.22 * s, 0.01 * s],
      [0.34 * s, 0.56 * s], [0.31 * s, 0.575 * s, 0, 1], [0.285 * s, 0.5 * s],
    ], '#d4cfc7', { rough: 0.4, seg: 20 });
    G.cyl(x, 0.5 * s, z, 0.28 * s, 0.05, '#3b2a1e', opt(CARPET, { seg: 16 }));
    for (let i = 0; i < 14; i++) {
      const len = (0.45 + 0.12 * (i % 3)) * s;
      const m = Mat.chain(Mat.T(x, 0.55 * s, z), Mat.RY(2.39 * i), Mat.RX(0.5 + 0.25 * (i % 4)));
      G.ellip(0, len / 2, 0, 0.11 * s, len / 2, 0.025 * s, i % 2 ? '#2f8f3a' : '#3fae4a',
        { pat: PAT.leaf, rough: 0.5, m, seg: 10, vseg: 6 });
    }
    collide(x, z, 0.7 * s, 0.7 * s);
  }
  // Hanging lamp whose shade hangs from height y.
  function pendant(x, z, y, col) {
    C.cyl(x, y, z, 0.008, 6.5 - y, '#111', { seg: 6, bevel: 0 });
    G.lathe(x, y - 0.32, z, [[0.32, 0, 0.7071, -0.7071], [0.3, 0.05], [0.18, 0.24], [0.05, 0.32], [0, 0.33]],
      col, { both: true, metal: 0.4, rough: 0.35, seg: 28 });
    G.sphere(x, y - 0.26, z, 0.08, '#fff3d6', { e: 1.4, seg: 12, vseg: 8 });
  }
  // Small stool: foot, post and a round seat top at height top.
  function stool(M, o) {
    G.cyl(0, 0, 0, o.footR, 0.03, o.footCol, opt(CHROME, { m: M, seg: 20 }));
    G.cyl(0, 0.03, 0, o.postR, o.postH - 0.03, o.postCol, opt(CHROME, { m: M, seg: 10 }));
    const sh = o.seatH || 0.09;
    G.lathe(0, o.top, 0, [
      [0, 0, 0, -1], [o.seatR - 0.03, 0, 0, -1], [o.seatR, 0.4 * sh], [o.seatR - 0.01, 0.83 * sh],
      [o.seatR - 0.05, sh, 0, 1], [0, sh, 0, 1],
    ], o.seatCol, opt(o.seatMat || { rough: 0.45 }, { m: M, seg: 24 }));
  }

  // ---- walls, doors, floors and ceilings -------------------------------------
  // A straight, axis-aligned wall 0.4 thick with skirting, gold rail, top
  // moulding and (optionally) raised panels on both faces, plus its collider.
  function wall(x0, z0, x1, z1, h, o) {
    o = o || {};
    const col = o.col || '#3d2f4f', trim = o.trim || '#24192f', gold = o.gold || '#c9a227';
    const pat = o.pat === undefined ? PAT.plaster : o.pat;
    const alongX = z0 === z1;
    const len = alongX ? Math.abs(x1 - x0) : Math.abs(z1 - z0);
    const cx = (x0 + x1) / 2, cz = (z0 + z1) / 2;
    const piece = (y, hh, thick, l, c, mat) => {
      if (alongX) G.rbox(cx, y, cz, l, hh, thick, 0.01, c, mat);
      else G.rbox(cx, y, cz, thick, hh, l, 0.01, c, mat);
    };
    if (alongX) G.rbox(cx, h / 2, cz, len, h, 0.4, 0.02, col, { pat, rough: 0.85, ao: 0.85 });
    else G.rbox(cx, h / 2, cz, 0.4, h, len, 0.02, col, { pat, rough: 0.85, ao: 0.85 });
    piece(0.08, 0.16, 0.46, len, trim, { rough: 0.5 });
    piece(1.25, 0.06, 0.48, len, gold, { metal: 1, rough: 0.35 });
    piece(h - 0.1, 0.2, 0.5, len, trim, { rough: 0.6 });
    if (o.panels) {
      const n = Math.max(1, Math.floor(len / 1.7));
      const pl = len / n - 0.25;
      const start = alongX ? Math.min(x0, x1) : Math.min(z0, z1);
      for (let k = 0; k < n; k++) {
        const c = start + (k + 0.5) * (len / n);
        for (const side of [-1, 1]) {
          if (alongX) G.rbox(c, 0.68, cz + side * 0.215, pl, 0.8, 0.03, 0.01, trim, { rough: 0.45 });
          else G.rbox(cx + side * 0.215, 0.68, c, 0.03, 0.8, pl, 0.01, trim, { rough: 0.45 });
        }
      }
    }
    if (alongX) collide(cx, cz, len, 0.4);
    else collide(cx, cz, 0.4, len);
  }
  // Glowing posts and a half ring framing a 3-wide doorway in a wall along z.
  function doorArch(x, z, col) {
    const e = { e: 1.32 };
    for (const s of [-1, 1]) G.cyl(x, 0, z + s * 1.45, 0.07, 3.3, col, opt(e, { seg: 10 }));
    G.torus(x, 3.3, z, 1.45, 0.07, col, opt(e, { seg: 24, vseg: 8, arc: PI, a0: 0, r: Mat.RZ(HP) }));
  }

  function shell() {
    const floors = [
      [-14, 4, 14, 14.2, '#9a6640', WOOD],                    // lounge
      [-14, -12, 14, 4, '#5a1428', CARPET],                   // cinema
      [14, 0, 26, 14, '#2a2430', { pat: PAT.arcade }],        // VIP
      [-30, 0, -14, 14, '#f1ece6', { pat: PAT.marble, rough: 0.12 }], // shop
      [14, -12, 26, 0, '#08060d', { pat: PAT.marble, rough: 0.22 }],  // club
    ];
    for (const f of floors) C.plane(f[0], f[1], f[2], f[3], 0, f[4], f[5]);
    C.plane(-14.4, 5, -13.6, 8, 0.002, '#c9a227', { metal: 1, rough: 0.3 });   // shop threshold
    C.plane(13.6, 6.5, 14.4, 9.5, 0.002, '#c9a227', { metal: 1, rough: 0.3 });  // VIP threshold
    C.plane(-14, -12, 14, 14, 6.5, '#140f1c', { rough: 0.9, down: true });
    C.plane(14, 0, 26, 14, 4.6, '#0d0a18', { down: true });
    C.plane(-30, 0, -14, 14, 4.6, '#fbeef4', { down: true });
    C.plane(14, -12, 26, 0, 5, '#06040a', { down: true });

    const cine = { col: '#2a1626', trim: '#160b14', pat: PAT.panel };
    const vipW = { col: '#22163f', trim: '#140c28', gold: '#a78bfa' };
    const shopW = { col: '#f6dde8', trim: '#e8b9cf', gold: '#e9c46a', panels: true };
    const clubW = { col: '#120a1f', trim: '#08040f', gold: '#f472b6', pat: PAT.panel };
    wall(-14.2, -12.2, 14.2, -12.2, 6.5, { col: '#120d1a', trim: '#0b0810', pat: PAT.panel });
    wall(-14.2, -12.2, -14.2, 4, 6.5, cine);
    wall(14.2, -12.2, 14.2, -7.3, 6.5, cine);
    wall(14.2, -4.3, 14.2, 0, 6.5, cine);
    wall(-14.2, 4, -14.2, 5, 6.5, { panels: true });
    wall(-14.2, 8, -14.2, 14.2, 6.5, { panels: true });
    wall(14.2, 0, 14.2, 6.5, 6.5, { panels: true });
    wall(14.2, 9.5, 14.2, 14.2, 6.5, { panels: true });
    wall(-30.2, 14.2, 26.2, 14.2, 6.5, {});
    wall(14.2, -0.2, 26.2, -0.2, 4.6, vipW);
    wall(26.2, -0.2, 26.2, 14.2, 4.6, vipW);
    wall(-30.2, -0.2, -14.2, -0.2, 4.6, shopW);
    wall(-30.2, -0.2, -30.2, 14.2, 4.6, shopW);
    wall(14.2, -12.2, 26.2, -12.2, 5, clubW);
    wall(26.2, -12.2, 26.2, -0.2, 5, clubW);

    // Lintels close the walls above the 4.2-high doorways.
    G.rbox(14.2, 5.35, -5.8, 0.4, 2.3, 3, 0.02, '#2a1626', { pat: PAT.panel, rough: 0.85, ao: 0.85 });
    G.rbox(-14.2, 5.35, 6.5, 0.4, 2.3, 3, 0.02, '#3d2f4f', { pat: PAT.plaster, rough: 0.85, ao: 0.85 });
    G.rbox(14.2, 5.35, 8, 0.4, 2.3, 3, 0.02, '#3d2f4f', { pat: PAT.plaster, rough: 0.85, ao: 0.85 });

    // Raised panels on the lounge face of the south wall, clear of the windows and the name sign.
    for (let k = 0; ; k++) {
      const x = r6(-13 + 1.7 * k);
      if (x >= 13) break;
      if (Math.abs(x + 9) < 2.6 || Math.abs(x - 9) < 2.6 || Math.abs(x) < 2.4) continue;
      G.rbox(x, 0.68, 13.985, 1.45, 0.8, 0.03, 0.01, '#24192f', { rough: 0.45 });
    }

    doorArch(-14.2, 6.5, '#b08d57');
    doorArch(14.2, 8, '#b08d57');
    doorArch(14.2, -5.8, '#22d3ee');
  }

  // ---- advertising totems ---------------------------------------------------
  function totem(slot, x, z, ry) {
    const m = at(x, z, ry);
    G.rbox(0, 0.03, 0, 0.9, 0.06, 0.5, 0.02, '#1f1b24', { m, rough: 0.4, metal: 0.3 });
    G.rbox(0, 0.4, -0.02, 0.12, 0.7, 0.1, 0.02, '#2b2630', { m });
    G.rbox(0, 1.55, -0.02, 1.4, 2.16, 0.12, 0.03, '#18151d', { m, rough: 0.3, metal: 0.2 });
    G.rbox(0, 0.52, 0.035, 1.1, 0.03, 0.01, 0.004, '#d6c7a1', { m, metal: 0.8 });
    collide(x, z, 0.7, 0.7);
    const s = Math.sin(ry), c = Math.cos(ry);
    adFrames.push({
      slot, x: r6(x + 0.045 * s), y: 1.58, z: r6(z + 0.045 * c), w: 1.26, h: 1.89, ry,
      ix: r6(x + 1.1 * s), iz: r6(z + 1.1 * c),
    });
  }
  // Gilded frame on a side wall of the cinema; sd −1 west, +1 east.
  function wallFrame(slot, sd, z) {
    G.rbox(13.95 * sd, 2.6, z, 0.08, 2.1, 1.45, 0.02, '#c9a227', GOLD);
    adFrames.push({ slot, x: 13.89 * sd, y: 2.6, z, w: 1.3, h: 1.95, ry: -sd * HP, ix: 12.75 * sd, iz: z });
  }

  // ---- cinema -----------------------------------------------------------------
  function cinema() {
    // Screen backing, stage with its cyan edge, curtains and valance.
    G.rbox(0, 3.45, -12.0, 11.4, 6.5, 0.2, 0.02, '#050407', { rough: 0.9 });
    screens.push({
      id: 'telao', name: 'Telão do Cinema', x: 0, y: 3.45, z: -11.75, w: 10.4, h: 5.85, ry: 0,
      crt: false, hear: 30, curveR: 15,
    });
    G.rbox(0, 0.17, -10.9, 13.4, 0.34, 2.2, 0.02, '#2a1d33', { rough: 0.5 });
    G.rbox(0, 0.3, -9.8, 13.2, 0.03, 0.04, 0.005, '#22d3ee', { e: 1.8 });
    platforms.push({ x0: -6.7, x1: 6.7, z0: -12, z1: -9.8, h: 0.34 });
    for (const s of [-1, 1]) {
      for (let i = 0; i < 9; i++) {
        G.capsule(s * (5.75 + 0.17 * i), 6.35, -11.55 + 0.08 * (i % 2), 0.11, 6.2,
          i % 2 ? '#7f1d1d' : '#991b1b', { pat: PAT.fabric, rough: 0.85, seg: 12 });
      }
    }
    G.rbox(0, 6.25, -11.5, 13.8, 0.45, 0.35, 0.03, '#7f1d1d', FABRIC);

    // Seating tiers: carpeted blocks with a cyan nosing on the edge facing the room.
    const tiers = [[-3, 0, 0.25, -3], [0, 3, 0.5, 0], [3, 3.7, 0.25, 3.7]];
    for (const [z0, z1, h, nose] of tiers) {
      platforms.push({ x0: -7.5, x1: 7.5, z0, z1, h });
      G.rbox(0, h / 2, (z0 + z1) / 2, 15, h, z1 - z0, 0.01, '#4a1424', CARPET);
      G.rbox(0, h - 0.02, nose + (nose === z0 ? -0.01 : 0.01), 15, 0.025, 0.03, 0.005, '#22d3ee', { e: 1.8 });
    }

    // Sofas, two per row, on the floor and on the two tiers; seats 0–17.
    const rows = [[-4.5, 0, '#b91c1c'], [-1.2, 0.25, '#9f1239'], [1.8, 0.5, '#6d28d9']];
    for (const [z, fy, col] of rows) {
      for (const x of [-3.3, 3.3]) {
        sofa(at(x, z, PI), 3, col, { fy });
        sofaSeats(x, z, PI, 3, { fy, area: 'cinema' });
        collide(x, z, 3.06, 0.95);
      }
    }
    // Floor cushions in front; seats 18–21.
    const cushions = [[-3, '#f59e0b'], [-1, '#10b981'], [1, '#3b82f6'], [3, '#ec4899']];
    for (const [x, col] of cushions) {
      G.lathe(x, 0, -7.2, [
        [0, 0, 0, -1], [0.4, 0, 0, -1], [0.47, 0.06], [0.48, 0.16], [0.44, 0.3],
        [0.33, 0.4], [0.17, 0.445], [0, 0.45, 0, 1],
      ], col, opt(FABRIC, { seg: 28 }));
      addSeat(x, -7.2, 0.5, PI, 'puff', 'cinema', [0, 0.85]);
      collide(x, -7.2, 0.75, 0.75);
    }

    // Wall sconces.
    const sconce = [[0, 0, 0, -1], [0.18, 0, 0, -1], [0.18, 0.005], [0.08, 0.5], [0, 0.5, 0, 1]];
    for (const z of [-9.5, -2, 2]) G.lathe(13.95, 3.1, z, sconce, '#fbbf24', { e: 1.5, seg: 16 });
    for (const z of [-8, -3, 2]) G.lathe(-13.95, 3.1, z, sconce, '#fbbf24', { e: 1.5, seg: 16 });

    // Popcorn machine.
    G.rbox(-11.5, 0.5, -8.5, 0.9, 1.0, 0.7, 0.04, '#dc2626', { rough: 0.35 });
    G.rbox(-11.5, 1.35, -8.5, 0.82, 0.7, 0.62, 0.02, '#fde68a', { e: 0.8, rough: 0.05 });
    for (let i = 0; i < 40; i++) {
      G.sphere(-11.8 + 0.08 * (i % 8), 1.05 + 0.06 * Math.floor(i / 8), -8.7 + 0.08 * ((37 * i) % 5), 0.04,
        '#fff7d6', { seg: 6, vseg: 4 });
    }
    G.lathe(-11.5, 1.7, -8.5, [[0, 0, 0, -1], [0.45, 0, 0, -1], [0.45, 0.01], [0.3, 0.2], [0, 0.33]], '#dc2626',
      { rough: 0.35, seg: 24 });
    collide(-11.5, -8.5, 0.9, 0.7);

    wallFrame('cine1', -1, -5.5);
    wallFrame('cine2', -1, -0.5);
    wallFrame('cine3', 1, -10.3);
    wallFrame('cine4', 1, -0.5);

    // Projector and its lens, pointing north at the screen.
    G.rbox(0, 5.9, 4.2, 0.9, 0.5, 1.0, 0.04, '#1f2937', { rough: 0.4, metal: 0.5 });
    G.cyl(0, 5.9, 3.7, 0.16, 0.12, '#93c5fd', { e: 1.8, seg: 20, r: Mat.RX(-HP) });

    // Starry ceiling.
    for (let i = 0; i < 260; i++) {
      C.sphere(-13.5 + ((7919 * i) % 2700) / 100, 6.48, -11.5 + ((104729 * i) % 1500) / 100,
        0.018 + 0.005 * (i % 5), '#fff7d6', { e: 1.6, seg: 6, vseg: 4 });
    }

    plant(12.9, -11.2, 1.2);
    plant(-12.9, -11.2, 1.2);
  }

  // ---- lounge -----------------------------------------------------------------
  function lounge() {
    // Bar counter along the west wall.
    G.rbox(-12.4, 0.52, 11.6, 1.1, 1.04, 3.6, 0.03, '#5b3a29', opt(WOOD, { rough: 0.45 }));
    G.rbox(-12.4, 1.08, 11.6, 1.36, 0.07, 3.85, 0.02, '#efe7dc', MARBLE);
    G.rbox(-11.84, 0.12, 11.6, 0.03, 0.03, 3.5, 0.005, '#f59e0b', { e: 1.8 });
    collide(-12.4, 11.6, 1.2, 3.6);

    // Back bar: backlit shelves with bottles.
    const bottleCols = ['#15803d', '#b45309', '#1d4ed8', '#be123c', '#7e22ce', '#e7e5e4'];
    const bottle = [[0, 0, 0, -1], [0.055, 0, 0, -1], [0.055, 0.2], [0.05, 0.235], [0.022, 0.275],
      [0.018, 0.33], [0.02, 0.345, 0, 1], [0, 0.345, 0, 1]];
    for (let i = 0; i < 3; i++) {
      const y = 2.0 + 0.62 * i;
      G.rbox(-13.85, y, 11.6, 0.34, 0.04, 3.4, 0.01, '#2b1d14', WOOD);
      G.rbox(-13.98, 2.3 + 0.62 * i, 11.6, 0.02, 0.5, 3.4, 0.005, '#f59e0b', { e: 1.2 });
      for (let j = 0; j < 10; j++) {
        G.lathe(-13.85, y + 0.02, 10.05 + 0.34 * j, bottle, bottleCols[(5 * i + j) % 6],
          { rough: 0.05, e: 0.25, seg: 10 });
      }
    }

    // Bar stools; seats 22–24.
    for (const z of [10.4, 11.6, 12.8]) {
      stool(at(-11.3, z), {
        footR: 0.2, footCol: '#d1d5db', postR: 0.035, postH: 0.66, postCol: '#d1d5db',
        top: 0.64, seatR: 0.25, seatH: 0.1, seatCol: '#111827',
      });
      addSeat(-11.3, z, 0.82, -HP, 'stool', 'bar', [0.85, 0]);
    }
    pendant(-12.3, 10.6, 3.2, '#f59e0b');
    pendant(-12.3, 12.6, 3.2, '#f59e0b');

    // Round tables with a chair on each side; seats 25–28.
    for (const z of [6.8, 11.4]) {
      const x = -6.5;
      G.cyl(x, 0, z, 0.3, 0.03, '#1f2937', opt(CHROME, { seg: 24 }));
      G.cyl(x, 0.03, z, 0.05, 0.69, '#1f2937', opt(CHROME, { seg: 12 }));
      G.cyl(x, 0.72, z, 0.72, 0.05, '#f5f0e8', { rough: 0.12, pat: PAT.marble, seg: 36 });
      G.lathe(x + 0.15, 0.77, z - 0.1, [[0, 0, 0, -1], [0.045, 0, 0, -1], [0.06, 0.07], [0.03, 0.15],
        [0.035, 0.19], [0.028, 0.19, 0, 1]], '#a7f3d0', { rough: 0.2, seg: 14 });
      for (const side of [-1, 1]) {
        const cx = x + side * 1.05;
        const m = at(cx, z, side < 0 ? HP : -HP);
        G.rbox(0, 0.42, 0, 0.5, 0.1, 0.5, 0.03, '#0f766e', opt(FABRIC, { m }));
        G.rbox(0, 0.72, -0.24, 0.48, 0.5, 0.07, 0.03, '#0f766e', opt(FABRIC, { m }));
        for (const lx of [-0.21, 0.21]) {
          for (const lz of [-0.21, 0.21]) G.cyl(lx, 0, lz, 0.02, 0.38, '#1f2937', opt(CHROME, { m, seg: 6 }));
        }
        addSeat(cx, z, 0.55, side < 0 ? HP : -HP, 'chair', 'lounge', [side * 0.85, 0]);
      }
      pendant(x, z, 3.0, '#f97316');
      collide(x, z, 1.1, 1.1);
    }

    // Sitting group around the coffee table; seats 29–32.
    G.rbox(1, 0.36, 9.5, 1.5, 0.08, 0.8, 0.03, '#3b2a1e', opt(WOOD, { rough: 0.3 }));
    G.rbox(1, 0.16, 9.5, 1.3, 0.3, 0.6, 0.03, '#1f1712', WOOD);
    G.lathe(1.3, 0.4, 9.4, [[0, 0, 0, -1], [0.06, 0, 0, -1], [0.06, 0.03], [0.02, 0.05], [0.07, 0.1],
      [0.085, 0.16], [0.05, 0.22], [0, 0.23, 0, 1]], '#fde68a', { e: 0.6, seg: 16 });
    collide(1, 9.5, 1.6, 0.9);
    const chairs = [[-1.2, 9.5, HP, '#e11d48', [0.9, 0]], [3.2, 9.5, -HP, '#7c3aed', [-0.9, 0]],
      [1, 11.2, PI, '#0284c7', [0, -0.9]], [1, 7.8, 0, '#16a34a', [0, 0.9]]];
    for (const [x, z, ry, col, stand] of chairs) {
      sofa(at(x, z, ry), 1, col);
      addSeat(x, z, 0.5, ry, 'puff', 'lounge', stand);
      collide(x, z, 0.85, 0.85);
    }
    // Round rug: outer band, gold band, inner disc.
    const rug = (r0, r1, col) => C.lathe(1, 0.006, 9.5, [[r1, 0, 0, 1], [r0, 0, 0, 1]], col,
      opt(CARPET, { seg: 64, ao: 1 }));
    rug(2.9, 3.4, '#1f4e5f');
    rug(2.75, 2.9, '#e9c46a');
    rug(0, 2.75, '#2a6f7f');

    // Windows onto the night city, in gold frames with a marble ledge.
    for (const x of [-9, 9]) {
      G.rbox(x, 1.75, 13.85, 4.9, 0.12, 0.3, 0.02, '#c9a227', GOLD);
      G.rbox(x, 4.75, 13.88, 4.9, 0.12, 0.2, 0.02, '#c9a227', GOLD);
      for (const dx of [-2.4, -0.8, 0.8, 2.4]) G.rbox(x + dx, 3.25, 13.9, 0.08, 3.0, 0.12, 0.02, '#c9a227', GOLD);
      G.rbox(x, 1.7, 13.75, 5.0, 0.06, 0.45, 0.02, '#efe7dc', MARBLE);
    }

    // Jukebox.
    G.rbox(9, 0.75, 13.45, 1.25, 1.5, 0.7, 0.04, '#7c2d12', { rough: 0.25 });
    G.ellip(9, 1.5, 13.45, 0.625, 0.55, 0.35, '#fbbf24', { e: 1.6, t1: HP, seg: 28, vseg: 8 });
    const jb = ['#f472b6', '#22d3ee', '#facc15', '#a3e635', '#f97316'];
    for (let i = 0; i < 5; i++) G.rbox(8.6 + 0.2 * i, 1.1, 13.09, 0.08, 0.7, 0.02, 0.005, jb[i], { e: 1.6 });
    collide(9, 13.45, 1.25, 0.7);

    plant(13.2, 13.2, 1.15);
    plant(-13.2, 4.4, 1);
    plant(13.2, 4.6, 1);
    plant(-7.5, 13.3, 0.9);
    plant(5.2, 13.3, 0.9);

    // Recessed ceiling lights.
    for (const x of [-10, -5, 0, 5, 10]) {
      for (const z of [6.5, 11.5]) {
        C.cyl(x, 6.44, z, 0.28, 0.06, '#1a1520', { seg: 20 });
        C.cyl(x, 6.43, z, 0.2, 0.02, '#fff1d6', { e: 1.6, seg: 20 });
      }
    }
  }

  // ---- VIP room -------------------------------------------------------------
  function vipRoom() {
    const stations = [
      ['tv1', 16.3, 0.55, 1], ['tv2', 20.2, 0.55, 1], ['tv3', 24.1, 0.55, 1],
      ['tv4', 18.2, 13.45, -1], ['tv5', 22.2, 13.45, -1],
    ];
    // Seats 33–57: each station's stool, then its four-place bench.
    for (const [id, x, z, f] of stations) {
      const m = at(x, z, f > 0 ? 0 : PI);
      G.rbox(0, 0.52, 0, 1.5, 1.04, 0.8, 0.03, '#2b1d3a', { m, rough: 0.4 });
      G.rbox(0, 0.3, 0.405, 1.3, 0.5, 0.01, 0.004, '#7c3aed', { m, e: 0.18 });
      G.rbox(-0.6, 1.09, 0.1, 0.26, 0.1, 0.3, 0.02, '#4b5563', { m });
      G.sphere(-0.52, 1.09, 0.251, 0.012, '#22c55e', { m, e: 1.8, seg: 8, vseg: 6 });
      G.rbox(0, 1.48, 0, 1.08, 0.86, 0.74, 0.14, '#2a2a30', { m });
      G.rbox(0, 1.49, -0.42, 0.74, 0.6, 0.3, 0.06, '#222227', { m });
      G.rbox(0, 1.49, 0.37, 0.94, 0.73, 0.02, 0.008, '#111114', { m, rough: 0.2 });
      G.sphere(0.44, 1.13, 0.375, 0.014, '#ef4444', { m, e: 1.8, seg: 8, vseg: 6 });
      for (const s of [-1, 1]) {
        const tilt = -s * 0.5;
        G.cyl(s * 0.22, 1.9, -0.1, 0.012, 0.5, '#d1d5db', opt(CHROME, { m, seg: 6, r: Mat.RZ(tilt) }));
        G.sphere(s * (0.22 + 0.5 * Math.sin(0.5)), 1.9 + 0.5 * Math.cos(0.5), -0.1, 0.025, '#d1d5db',
          opt(CHROME, { m, seg: 8, vseg: 6 }));
      }
      collide(x, z, 1.5, 0.8);

      const sz = z + 1.35 * f;
      stool(at(x, sz), {
        footR: 0.24, footCol: '#111827', postR: 0.04, postH: 0.46, postCol: '#9ca3af',
        top: 0.44, seatR: 0.29, seatCol: '#dc2626', seatMat: FABRIC,
      });
      addSeat(x, sz, 0.64, f > 0 ? PI : 0, 'station', 'vip', [0.85, 0], id);

      const bz = z + 2.75 * f, bry = f > 0 ? PI : 0;
      sofa(at(x, bz, bry), 4, '#6d28d9', { sw: 0.8 });
      sofaSeats(x, bz, bry, 4, { sw: 0.8, kind: 'bench', area: 'vip', stand: [0, 0.95 * f], screen: id });
      collide(x, bz, 3.56, 0.95);

      screens.push({
        id, name: 'TV ' + id.slice(2), x, y: 1.49, z: r6(z + 0.375 * f), w: 0.84, h: 0.63,
        ry: f > 0 ? 0 : PI, crt: true, hear: 6, bulge: 0.035,
      });
    }

    // Arcade cabinets against the east wall; seats 58–60.
    const cabs = [['arc1', 5, '#7c3aed'], ['arc2', 7, '#0891b2'], ['arc3', 9, '#db2777']];
    for (const [id, z, col] of cabs) {
      const m = at(25.55, z, -HP);
      // The body is open around the screen so the tube sits in a shallow black recess.
      G.rbox(0, 0.85, -0.0375, 0.9, 1.7, 0.775, 0.03, col, { m, rough: 0.3 });
      G.rbox(0, 0.53, 0.3875, 0.9, 1.06, 0.075, 0.02, col, { m, rough: 0.3 });
      G.rbox(0, 1.67, 0.3875, 0.9, 0.06, 0.075, 0.02, col, { m, rough: 0.3 });
      for (const s of [-1, 1]) G.rbox(s * 0.41, 1.35, 0.3875, 0.08, 0.58, 0.075, 0.02, col, { m, rough: 0.3 });
      G.rbox(0, 1.35, 0.38, 0.74, 0.58, 0.06, 0.01, '#050506', { m, rough: 0.5 });
      G.rbox(0, 0.98, 0.45, 0.8, 0.1, 0.25, 0.02, '#111827', { m });
      G.cyl(-0.15, 1.03, 0.47, 0.025, 0.1, '#1f2937', opt(CHROME, { m, seg: 8 }));
      G.sphere(-0.15, 1.13, 0.47, 0.035, '#ef4444', { m, e: 1, seg: 12, vseg: 8 });
      const btn = [[0.05, '#ef4444'], [0.15, '#22c55e'], [0.25, '#3b82f6']];
      for (const [bx, bc] of btn) G.ellip(bx, 1.04, 0.5, 0.03, 0.012, 0.03, bc, { m, e: 1.5, seg: 12, vseg: 6 });
      G.rbox(0, 1.88, 0.05, 0.95, 0.28, 0.9, 0.03, shade(col, 1.3), { m, e: 1.2 });
      collide(25.55, z, 0.9, 0.9);

      stool(at(24.45, z), {
        footR: 0.2, footCol: '#9ca3af', postR: 0.035, postH: 0.6, postCol: '#9ca3af',
        top: 0.6, seatR: 0.24, seatCol: col, seatMat: FABRIC,
      });
      addSeat(24.45, z, 0.78, HP, 'station', 'vip', [-0.85, 0], id);
      screens.push({
        id, name: 'Fliperama ' + id.slice(3), x: 25.135, y: 1.35, z, w: 0.62, h: 0.47,
        ry: -HP, crt: true, hear: 5, bulge: 0.02,
      });
    }

    // Warm ceiling lights.
    for (const [x, z] of [[17.5, 4.5], [22.5, 4.5], [17.5, 9.5], [22.5, 9.5]]) {
      C.cyl(x, 4.55, z, 0.32, 0.05, '#2a2228', { seg: 20 });
      C.cyl(x, 4.53, z, 0.26, 0.02, '#fff1dc', { e: 1.6, seg: 20 });
    }
  }

  // ---- skin shop ----------------------------------------------------------------
  function shop() {
    C.rbox(-22, 0.012, 7, 9, 0.02, 1.4, 0.005, '#db2777', { rough: 0.3 });
    for (const s of [-1, 1]) C.rbox(-22, 0.012, 7 + s * 0.72, 9, 0.02, 0.04, 0.005, '#f9a8d4', { e: 2 });
    for (const x of [-27, -23.6, -20.2]) {
      for (const z of [3, 7, 11]) C.rbox(x, 4.56, z, 2, 0.06, 1, 0.01, '#ffffff', { e: 1.3 });
    }

    // Counter with its register.
    G.rbox(-15.6, 0.55, 12.4, 1, 1.1, 2.4, 0.03, '#be185d', { rough: 0.3 });
    G.rbox(-15.6, 1.12, 12.4, 1.1, 0.05, 2.5, 0.015, '#f8f4ef', MARBLE);
    G.rbox(-15.6, 1.25, 12.0, 0.35, 0.22, 0.3, 0.02, '#111827', {});
    G.rbox(-15.781, 1.29, 12.0, 0.012, 0.1, 0.22, 0.004, '#22c55e', { e: 2 });
    collide(-15.6, 12.4, 1, 2.4);

    // Mirror on the west wall.
    G.rbox(-29.95, 2.0, 7, 0.06, 2.2, 1.5, 0.02, '#e9c46a', GOLD);
    G.rbox(-29.91, 2.0, 7, 0.02, 2.0, 1.3, 0.005, '#cbd5e1', { metal: 1, rough: 0.02 });

    plant(-29.2, 13.2, 0.9);

    // Token kiosk facing into the shop.
    const m = at(-15.5, 3.0, 0);
    G.rbox(0, 0.85, 0, 0.9, 1.7, 0.6, 0.12, '#eab308', { m, metal: 1, rough: 0.3 });
    G.rbox(0, 1.15, 0.305, 0.66, 0.5, 0.02, 0.006, '#0b0b10', { m, rough: 0.3 });
    G.rbox(0, 0.62, 0.31, 0.5, 0.12, 0.03, 0.01, '#22c55e', { m, e: 0.8 });
    G.cyl(0, 1.7, 0, 0.32, 0.06, '#facc15', { m, e: 0.6, seg: 28 });
    collide(-15.5, 3.0, 0.9, 0.6);
    interact.push({ type: 'tokens', x: -15.5, z: 3.85, r: 1.2 });

    // Colour pads: skin tones along the runner, hair colours in a second row.
    const pad = (x, z, kind, color) => {
      C.rbox(x, 0.03, z, 0.8, 0.05, 0.8, 0.015, '#ffffff', { e: 0.6, rough: 0.2 });
      C.rbox(x, 0.06, z, 0.64, 0.02, 0.64, 0.006, color, { e: 0.5, rough: 0.3 });
      colorPads.push({ x: r6(x), z, kind, color });
    };
    SKIN_TONES.forEach((c, i) => pad(-26 + 0.95 * i, 7, 'skin', c));
    HAIR_COLORS.forEach((c, i) => pad(-26.45 + 0.95 * i, 11.15, 'hairColor', c));

    // Pedestal positions, in catalogue order.
    for (let i = 0; i <= 10; i++) shopSlots.push({ x: r6(-29.2 + 1.4 * i), z: 1.1, ry: 0 });
    for (let i = 0; i <= 9; i++) shopSlots.push({ x: r6(-29.2 + 1.4 * i), z: 12.9, ry: PI });
    for (let i = 0; i <= 6; i++) shopSlots.push({ x: -29.2, z: r6(3.2 + 1.3 * i), ry: HP });
    for (const z of [4.0, 5.0, 9.0, 10.0]) {
      for (let i = 0; i <= 6; i++) shopSlots.push({ x: r6(-26.4 + 1.5 * i), z, ry: z === 4.0 || z === 9.0 ? PI : 0 });
    }
  }

  // ---- club ---------------------------------------------------------------------
  function club() {
    C.rbox(19.5, 0.02, -6, 6.2, 0.04, 6.2, 0.005, '#ffffff', { pat: PAT.dance, rough: 0.2 });

    // DJ booth over the dance floor.
    const m = at(24.3, -6, -HP);
    G.rbox(0, 0.55, 0, 2.6, 1.1, 0.8, 0.03, '#141020', { m, rough: 0.3 });
    G.rbox(0, 0.55, 0.405, 2.5, 1.0, 0.01, 0.003, '#000000', { m });
    G.rbox(0, 1.12, -0.05, 2.7, 0.06, 0.9, 0.02, '#0b0b10', { m, rough: 0.15 });
    for (const x of [-0.8, 0.8]) {
      G.cyl(x, 1.15, -0.05, 0.26, 0.04, '#111', { m, rough: 0.3, seg: 28 });
      G.cyl(x, 1.19, -0.05, 0.11, 0.006, '#22d3ee', { m, e: 1.2, seg: 20, bevel: 0.002 });
    }
    G.rbox(0, 1.18, 0, 0.5, 0.06, 0.42, 0.01, '#1f2937', { m });
    const knob = ['#ef4444', '#facc15', '#22c55e'];
    for (let i = 0; i < 6; i++) G.sphere(-0.18 + 0.07 * i, 1.22, 0.1, 0.018, knob[i % 3], { m, e: 1.5, seg: 8, vseg: 6 });
    collide(24.3, -6, 0.8, 2.6);

    // The DJ's stool behind the desk; seat 61.
    stool(at(25.15, -6), {
      footR: 0.22, footCol: '#111', postR: 0.035, postH: 0.7, postCol: '#9ca3af',
      top: 0.7, seatR: 0.24, seatCol: '#7c3aed', seatMat: FABRIC,
    });
    addSeat(25.15, -6, 0.86, -HP, 'dj', 'balada', [0, 1.6], 'dj');

    // Backing behind the club screen; its face stays just behind the picture.
    G.rbox(26.02, 2.75, -6, 0.08, 3.2, 5.6, 0.01, '#000000', { rough: 0.9 });
    screens.push({
      id: 'dj', name: 'Telão da Balada', x: 25.97, y: 2.75, z: -6, w: 5.4, h: 3.0, ry: -HP,
      crt: false, hear: 16, club: true,
    });

    // Speakers either side of the booth.
    for (const dz of [-3.6, 3.6]) {
      const sm = at(25.3, -6 + dz, -HP);
      G.rbox(0, 1.1, 0, 1.0, 2.2, 0.8, 0.03, '#0d0d12', { m: sm, rough: 0.5 });
      for (const [y, r] of [[1.65, 0.3], [0.85, 0.36]]) {
        const dm = Mat.chain(sm, Mat.T(0, y, 0.4), Mat.RX(HP));
        // Cone and dust cap stand proud of the cabinet face (the box has no cut-out).
        G.lathe(0, 0.002, 0, [[r, 0], [0.97 * r, 0.035], [0.9 * r, 0.04], [0.35 * r, 0.012]], '#1a1a22',
          { m: dm, seg: 28, rough: 0.7 });
        G.ellip(0, 0.012, 0, 0.35 * r, 0.04, 0.35 * r, '#2a2a33', { m: dm, t1: HP, seg: 16, vseg: 4, rough: 0.4 });
      }
      G.torus(0, 0.85, 0.41, 0.38, 0.015, '#f472b6', { m: sm, e: 1.5, seg: 32, vseg: 6, r: Mat.RX(HP) });
      collide(25.3, -6 + dz, 0.8, 1.0);
    }

    // Corner sofas; seats 62–67.
    sofa(at(17, -11.3, 0), 3, '#be185d');
    sofaSeats(17, -11.3, 0, 3, { area: 'balada' });
    collide(17, -11.3, 3.06, 0.95);
    sofa(at(17, -0.9, PI), 3, '#1d4ed8');
    sofaSeats(17, -0.9, PI, 3, { area: 'balada' });
    collide(17, -0.9, 3.06, 0.95);

    // High tables.
    for (const z of [-10.9, -1.3]) {
      G.cyl(22.4, 0, z, 0.05, 1.05, '#9ca3af', opt(CHROME, { seg: 12 }));
      G.cyl(22.4, 1.05, z, 0.4, 0.04, '#111', { rough: 0.15, seg: 32 });
      G.torus(22.4, 1.07, z, 0.4, 0.012, '#22d3ee', { e: 1.5, seg: 32, vseg: 6 });
      collide(22.4, z, 0.6, 0.6);
    }

    // LED strips along the north wall.
    const strip = ['#f472b6', '#22d3ee', '#a855f7'];
    for (let i = 0; i < 3; i++) G.rbox(20, 1.6 + 1.1 * i, -12.0, 11.8, 0.05, 0.04, 0.01, strip[i], { e: 1.3 });
  }

  // ---- build -------------------------------------------------------------------
  let mesh, ceilMesh, beamMesh, discoMesh, coneMesh;
  Geo.EKF = glowFactor;
  try {
    shell();
    cinema();
    lounge();
    vipRoom();
    shop();
    club();
    totem('lounge1', 12.9, 3.2, -HP);
    totem('lounge2', -12.9, 8.6, HP);
    totem('vip', 14.8, 12.6, HP);
    totem('loja', -15.2, 10.6, -HP);
    totem('entrada', 12.8, -2.5, -HP);
    mesh = G.build(gl);
    ceilMesh = C.build(gl);

    beamMesh = new Geo().lathe(0, 0, 0, [[0.1, 0], [1.5, 5.32], [3.6, 11.4], [4.8, 15.2]], '#cfe3ff',
      { seg: 32, ao: 1 }).build(gl);
    discoMesh = new Geo()
      .sphere(0, 0, 0, 0.45, '#e5e7eb', { metal: 1, rough: 0.12, seg: 20, vseg: 12, pat: PAT.marble })
      .cyl(0, 0.44, 0, 0.012, 0.6, '#555', { seg: 6, bevel: 0 })
      .build(gl);
    coneMesh = new Geo().lathe(0, 0, 0, [[0.05, 0], [0.4, 2.4], [0.85, 5.2]], '#ffffff', { seg: 20, ao: 1 }).build(gl);
  } finally {
    // Avatars and everything built later keep their emission as given.
    Geo.EKF = null;
  }

  // Lights: room lights desaturated outside the club, then the five club lights.
  addLight(-9, 3.3, -3, 9, [2.2, 1.1, 0.5]);
  addLight(9, 3.3, -3, 9, [2.2, 1.1, 0.5]);
  addLight(0, 1.0, -9.6, 6, [0.2, 1.2, 1.5]);
  addLight(-12, 2.7, 11.6, 8, [3.5, 2.0, 0.8]);
  addLight(-6.5, 2.4, 9, 9, [3.0, 1.7, 0.7]);
  addLight(1, 3.6, 9.5, 10, [2.6, 2.1, 1.7]);
  addLight(8, 3.6, 8, 10, [2.2, 1.6, 1.2]);
  addLight(18, 3.6, 4.5, 8, [1.9, 1.6, 1.3]);
  addLight(22.5, 3.6, 9.5, 8, [1.9, 1.6, 1.3]);
  addLight(25, 2.6, 7, 5.5, [1.5, 1.3, 1.1]);
  addLight(-22, 3.6, 3.5, 11, [2.6, 2.4, 2.4]);
  addLight(-22, 3.6, 10.5, 11, [2.6, 2.4, 2.4]);
  addLight(-17, 3, 7, 7, [2.4, 1.2, 1.8]);
  const clubLights = [];
  for (const [x, z] of [[17.5, -8.5], [22.5, -8.5], [17.5, -3.5], [22.5, -3.5]]) {
    clubLights.push({ x, y: 3.6, z, r: 8, c: [1, 0.2, 0.8], club: true });
  }
  clubLights.push({ x: 19.5, y: 0.6, z: -6, r: 7, c: [0.5, 0.2, 0.8], club: true });
  lights.push(...clubLights);

  // Signs and windows.
  const city = nightCityTex();
  addSign(city, 4.6, 2.9, -9, 3.25, 13.97, PI, 1.6, false);
  addSign(city, 4.6, 2.9, 9, 3.25, 13.97, PI, 1.6, false);
  addSign(kioskTex(), 0.62, 0.47, -15.5, 1.15, 3.318, 0, 1.0, false);
  const lettering = [
    [4, 1.4, 0, 3.6, 13.96, PI, BRAND.name, BRAND.slogan, '#f472b6', 'light'],
    [3.2, 1.1, 13.97, 5.15, 8, -HP, 'SALA VIP', 'FLIPERAMA • TRANSMISSÕES', '#22d3ee', 'light'],
    [3.2, 1.1, -13.97, 5.15, 6.5, HP, 'LOJA', 'SKINS • ACESSÓRIOS • PETS', '#facc15', 'light'],
    [5, 1.1, -29.96, 3.95, 7, HP, 'LOJA DE SKINS', 'chegue perto do item para provar • E para comprar', '#f472b6', 'dark'],
    [3.6, 1, 25.96, 3.2, 7, -HP, 'GAME ON', 'sente no fliperama e jogue • nas TVs, transmita', '#a3e635', 'light'],
    [1.6, 0.6, -13.96, 3.95, 11.6, HP, 'BAR', '', '#f59e0b', 'light'],
    [3.2, 1.1, 13.97, 5.15, -5.8, -HP, 'BALADA', 'PISTA • DJ • SOM', '#22d3ee', 'light'],
    [4.2, 1.2, 20, 3.9, -11.97, 0, 'BALADA', 'dance, chame a galera e curta o som', '#f472b6', 'neon'],
  ];
  for (const [w, h, x, y, z, ry, title, sub, col, style] of lettering) {
    addSign(letteringTex(w, h, title, sub, col, style), w, h, x, y, z, ry, style === 'neon' ? 1.008 : 0.84, true);
  }

  // Projector beam: apex at the lens, spreading towards the screen centre.
  const lens = [0, 5.9, 3.7];
  const aim = [0 - lens[0], 3.45 - lens[1], -11.6 - lens[2]];
  const aimY = aim[1] / Math.hypot(aim[0], aim[1], aim[2]);
  const beamModel = Mat.chain(Mat.T(lens[0], lens[1], lens[2]), Mat.RX(-Math.acos(aimY)));

  const floorAt = (x, z) => {
    let h = 0;
    for (const p of platforms) {
      if (x >= p.x0 && x <= p.x1 && z >= p.z0 && z <= p.z1 && p.h > h) h = p.h;
    }
    return h;
  };
  // The 0.3 widening in x counts a person in an east or west doorway as in the main hall.
  const roomAt = (x, z) => {
    for (const r of rooms) {
      if (x >= r.x0 - 0.3 && x <= r.x1 + 0.3 && z >= r.z0 && z <= r.z1) return r;
    }
    return rooms[0];
  };

  return {
    mesh, ceilMesh, beamMesh, beamModel, discoMesh, coneMesh,
    colliders, platforms, seats, screens, signs, interact, rooms, lights,
    shopSlots, colorPads, adFrames,
    djPanel: { x: 23.885, y: 0.56, z: -6, w: 2.36, h: 0.86, ry: -HP },
    clubLights,
    club: { x: 19.5, z: -6, door: [14.2, -5.8] },
    spawn: { x: 0, z: 10.8 },
    floorAt, roomAt,
  };
}
