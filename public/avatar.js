'use strict';
/*
 * avatar.js — the people of the venue: the look object and its repair, the item
 * catalogue with its categories and prices, the colour palettes of the shop's pads,
 * the toy-like avatar meshes (legs, torso, arms, head with hair, hats and face items,
 * back items), the pets, the game controller held at stations, the pose of a body
 * (standing, walking, running, seated, at a station, jumping, emotes, the DJ at the
 * decks) and the face animation (blinking, mouth following the voice).
 *
 * Globals: HIP, SHOULDER, NECK, HEAD_TOP, CATS, CATALOG, ITEM, DEFAULT_LOOK,
 *          SKIN_TONES, HAIR_COLORS, fixLook, buildAvatar, disposeAvatar, buildPet,
 *          buildController, poseAvatar, newPose, faceStep.
 * Reads:   Geo, Mat, PAT, rgb (engine.js) — only when meshes are built.
 *
 * Frames: a body stands on its root at the feet and faces +z, so its left hand is
 * on +x. Legs are built around the hip pivot, arms around the shoulder pivot, the
 * head around the neck pivot; the torso (with back items) around the root.
 */

// ---------------------------------------------------------------- proportions

const HIP = 0.52; // hip pivot height (metres above the feet)
const SHOULDER = 0.93; // shoulder pivot height; shoulders sit 0.215 to each side
const NECK = 1.04; // neck pivot height
const HEAD_TOP = 1.58; // top of the bare head
const HIP_SIDE = 0.1;
const SHOULDER_SIDE = 0.215;
const HEAD_C = 0.26; // head centre above the neck pivot
const HEAD_R = [0.27, 0.255, 0.26];

// ---------------------------------------------------------------- catalogue

const CATS = [
  { id: 'roupa', name: 'Roupas', slot: 'outfit' },
  { id: 'cabelo', name: 'Cabelo', slot: 'hair' },
  { id: 'chapeu', name: 'Chapéus', slot: 'hat' },
  { id: 'rosto', name: 'Rosto', slot: 'face' },
  { id: 'costas', name: 'Costas', slot: 'back' },
  { id: 'pet', name: 'Pets', slot: 'pet' },
];

const DEFAULT_LOOK = {
  skin: '#e0ac69',
  hairColor: '#1f1308',
  outfit: 'r_azul',
  hair: 'h_curto',
  hat: 'c_nada',
  face: 'f_nada',
  back: 'b_nada',
  pet: 'p_nada',
};

// Outfit designs: shirt, pants and shoes always; the extras switch on details.
const OUTFITS = {
  r_azul: { shirt: '#3b82f6', pants: '#1f2937', shoes: '#f5f5f5' },
  r_verde: { shirt: '#22c55e', pants: '#334155', shoes: '#111827' },
  r_verm: { shirt: '#ef4444', pants: '#1e3a8a', shoes: '#f5f5f5' },
  r_moletom: { shirt: '#7c3aed', pants: '#111827', shoes: '#ef4444', stripe: '#c4b5fd', long: true },
  r_futebol: { shirt: '#facc15', pants: '#1d4ed8', shoes: '#16a34a', stripe: '#16a34a', num: true },
  r_gamer: { shirt: '#111827', pants: '#111827', shoes: '#22d3ee', stripe: '#22d3ee', glow: true, long: true },
  r_terno: { shirt: '#1f2937', pants: '#1f2937', shoes: '#000000', tie: '#dc2626', collar: '#ffffff', long: true },
  r_havai: { shirt: '#f97316', pants: '#fde68a', shoes: '#a16207', dots: '#fef3c7' },
  r_ninja: { shirt: '#0f0f14', pants: '#0f0f14', shoes: '#0f0f14', belt: '#dc2626', long: true },
  r_astro: { shirt: '#f1f5f9', pants: '#f1f5f9', shoes: '#64748b', stripe: '#f97316', belt: '#64748b', long: true },
  r_robo: { shirt: '#9ca3af', pants: '#6b7280', shoes: '#374151', stripe: '#22d3ee', skin: '#cbd5e1', glow: true, long: true },
  r_zumbi: { shirt: '#57534e', pants: '#1e3a8a', shoes: '#292524', skin: '#86efac', torn: true },
  r_ouro: { shirt: '#eab308', pants: '#a16207', shoes: '#fde047', stripe: '#fef08a', glow: true, long: true },
};

// [id, category, name, price, icon, design]; the order is the shop's order.
const CATALOG = [
  ['r_azul', 'roupa', 'Básica Azul', 0, '👕'],
  ['r_verde', 'roupa', 'Básica Verde', 0, '👕'],
  ['r_verm', 'roupa', 'Básica Vermelha', 0, '👕'],
  ['r_moletom', 'roupa', 'Moletom Roxo', 60, '🧥'],
  ['r_futebol', 'roupa', 'Kit Seleção', 90, '⚽'],
  ['r_gamer', 'roupa', 'Gamer Neon', 120, '🎮'],
  ['r_terno', 'roupa', 'Terno Chique', 150, '🤵'],
  ['r_havai', 'roupa', 'Camisa Havaiana', 80, '🌺'],
  ['r_ninja', 'roupa', 'Traje Ninja', 220, '🥷'],
  ['r_astro', 'roupa', 'Traje Espacial', 300, '👨\u200d🚀'],
  ['r_robo', 'roupa', 'Robô K-9000', 400, '🤖'],
  ['r_zumbi', 'roupa', 'Zumbi', 250, '🧟'],
  ['r_ouro', 'roupa', 'Lenda Dourada', 1000, '👑'],
  ['h_curto', 'cabelo', 'Curto', 0, '💇', 'curto'],
  ['h_franja', 'cabelo', 'Franja', 0, '💇', 'franja'],
  ['h_careca', 'cabelo', 'Careca', 0, '🥚', 'careca'],
  ['h_longo', 'cabelo', 'Longo', 40, '👩', 'longo'],
  ['h_coque', 'cabelo', 'Coque', 40, '👱\u200d♀️', 'coque'],
  ['h_moicano', 'cabelo', 'Moicano', 70, '🤘', 'moicano'],
  ['h_afro', 'cabelo', 'Black Power', 70, '✊', 'afro'],
  ['h_espetado', 'cabelo', 'Espetado Anime', 120, '⚡', 'espetado'],
  ['c_nada', 'chapeu', 'Sem chapéu', 0, '🚫', null],
  ['c_bone', 'chapeu', 'Boné', 30, '🧢', 'bone'],
  ['c_touca', 'chapeu', 'Touca', 30, '🧶', 'touca'],
  ['c_fone', 'chapeu', 'Headset Gamer', 80, '🎧', 'fone'],
  ['c_gato', 'chapeu', 'Orelhas de Gato', 90, '🐱', 'gato'],
  ['c_cowboy', 'chapeu', 'Chapéu Cowboy', 110, '🤠', 'cowboy'],
  ['c_cartola', 'chapeu', 'Cartola', 140, '🎩', 'cartola'],
  ['c_pirata', 'chapeu', 'Chapéu Pirata', 160, '🏴\u200d☠️', 'pirata'],
  ['c_chifres', 'chapeu', 'Chifres', 180, '😈', 'chifres'],
  ['c_aureola', 'chapeu', 'Auréola', 200, '😇', 'aureola'],
  ['c_capacete', 'chapeu', 'Capacete Espacial', 260, '🪐', 'capacete'],
  ['c_coroa', 'chapeu', 'Coroa Real', 500, '👑', 'coroa'],
  ['f_nada', 'rosto', 'Nada', 0, '🙂', null],
  ['f_escuro', 'rosto', 'Óculos Escuros', 50, '😎', 'escuro'],
  ['f_nerd', 'rosto', 'Óculos Nerd', 40, '🤓', 'nerd'],
  ['f_bigode', 'rosto', 'Bigodão', 60, '🥸', 'bigode'],
  ['f_tapa', 'rosto', 'Tapa-olho', 70, '🏴\u200d☠️', 'tapa'],
  ['f_ninja', 'rosto', 'Máscara Ninja', 120, '🥷', 'ninja'],
  ['f_visor', 'rosto', 'Visor Cyber', 180, '🕶️', 'visor'],
  ['b_nada', 'costas', 'Nada', 0, '🚫', null],
  ['b_mochila', 'costas', 'Mochila', 50, '🎒', 'mochila'],
  ['b_guitarra', 'costas', 'Guitarra', 150, '🎸', 'guitarra'],
  ['b_capa', 'costas', 'Capa de Herói', 180, '🦸', 'capa'],
  ['b_jetpack', 'costas', 'Jetpack', 280, '🚀', 'jetpack'],
  ['b_morcego', 'costas', 'Asas de Morcego', 300, '🦇', 'morcego'],
  ['b_anjo', 'costas', 'Asas de Anjo', 350, '🪽', 'anjo'],
  ['p_nada', 'pet', 'Sem pet', 0, '🚫', null],
  ['p_cachorro', 'pet', 'Caramelo', 200, '🐶', 'cachorro'],
  ['p_gato', 'pet', 'Gatinho', 200, '🐈', 'gato'],
  ['p_slime', 'pet', 'Slime', 250, '🟢', 'slime'],
  ['p_robo', 'pet', 'Mini Robô', 350, '🤖', 'robo'],
  ['p_dino', 'pet', 'Dino', 450, '🦖', 'dino'],
].map(([id, cat, name, price, icon, d]) => ({ id, cat, name, price, icon, d: cat === 'roupa' ? OUTFITS[id] : d }));

// Item by id; no prototype, so names like "constructor" are not items.
const ITEM = Object.create(null);
for (const it of CATALOG) ITEM[it.id] = it;

// Free colour pads of the shop.
const SKIN_TONES = ['#ffdbac', '#f1c27d', '#e0ac69', '#c68642', '#8d5524', '#5c3a1e'];
const HAIR_COLORS = ['#1f1308', '#4a2c17', '#8b5a2b', '#d4a24c', '#f5e6a8', '#b91c1c', '#7c3aed', '#2563eb', '#ec4899', '#e5e7eb'];

// ---------------------------------------------------------------- look repair

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

// Every look that enters the client passes through here: a new object with the eight
// members valid (unknown items, items of another category and bad colours fall back
// to the defaults); extra members are carried along. Ownership plays no part.
function fixLook(look) {
  const out = Object.assign({}, DEFAULT_LOOK);
  if (look && typeof look === 'object' && !Array.isArray(look)) {
    for (const k of Object.keys(look)) {
      if (k === '__proto__') continue;
      out[k] = look[k];
    }
  }
  for (const c of CATS) {
    const v = out[c.slot];
    const it = typeof v === 'string' ? ITEM[v] : undefined;
    if (!it || it.cat !== c.id) out[c.slot] = DEFAULT_LOOK[c.slot];
  }
  for (const k of ['skin', 'hairColor']) {
    if (typeof out[k] !== 'string' || !HEX_COLOUR.test(out[k])) out[k] = DEFAULT_LOOK[k];
  }
  return out;
}

// ---------------------------------------------------------------- avatar meshes

// Hats that sit down over the hair: the hair is cut low beneath them.
const COVERING_HATS = new Set(['cartola', 'cowboy', 'pirata', 'touca', 'capacete', 'bone']);
// Accessories lifted to sit on top of an afro.
const AFRO_LIFT = { coroa: 0.24, chifres: 0.2, gato: 0.22, aureola: 0.1 };

const design = (id) => (ITEM[id] ? ITEM[id].d : null);

// buildAvatar(gl, look) -> parts record: meshes leg, torso, arm, head and (with a pet)
// pet; the normalised look; glow (1 for glowing outfits), robot, eye (iris colour).
function buildAvatar(gl, look) {
  look = fixLook(look);
  const fit = OUTFITS[look.outfit] || OUTFITS.r_azul;
  const robot = look.outfit === 'r_robo';
  const skinCol = fit.skin || look.skin;
  const hairCol = look.hairColor;

  let cloth = { pat: PAT.fabric, rough: 0.9 };
  if (robot) cloth = { pat: PAT.metal, rough: 0.35, metal: 0.85 };
  else if (look.outfit === 'r_ouro') cloth = { pat: PAT.metal, rough: 0.28, metal: 0.85 };
  else if (look.outfit === 'r_astro') cloth = { rough: 0.4 };
  const skin = robot ? { rough: 0.3, metal: 0.85 } : { rough: 0.5 };
  const ext = (o, more) => Object.assign({}, o, more);

  const leg = buildLeg(fit, cloth, skinCol, skin);
  const torso = buildTorso(fit, cloth, skinCol, skin, ext);
  buildBack(torso, design(look.back));
  const arm = buildArm(fit, cloth, skinCol, skin, robot, ext);
  const head = buildHead(look, skinCol, skin, hairCol, robot);

  const petKind = design(look.pet);
  return {
    leg: leg.build(gl),
    torso: torso.build(gl),
    arm: arm.build(gl),
    head: head.build(gl),
    pet: petKind ? buildPet(petKind).build(gl) : null,
    look,
    glow: fit.glow ? 1 : 0,
    robot,
    eye: robot ? '#22d3ee' : '#5b3a1e',
  };
}

// Frees the GPU buffers of every mesh of a parts record.
function disposeAvatar(parts) {
  if (!parts) return;
  for (const k of ['leg', 'torso', 'arm', 'head', 'pet']) {
    if (parts[k]) parts[k].dispose();
    parts[k] = null;
  }
}

// Leg around the hip pivot: trouser capsule, shoe and sole.
function buildLeg(fit, cloth, skinCol, skin) {
  const g = new Geo();
  g.capsule(0, -0.02, 0, 0.088, 0.36, fit.pants, cloth);
  const cyanShoes = fit.shoes.toLowerCase() === '#22d3ee';
  g.ellip(0, -0.43, 0.045, 0.1, 0.075, 0.155, fit.shoes, { rough: 0.45, e: cyanShoes ? 0.8 : 0, seg: 18, vseg: 10 });
  g.ellip(0, -0.497, 0.045, 0.098, 0.018, 0.152, '#f1f1ee', { rough: 0.7, seg: 18, vseg: 6 });
  if (fit.torn) g.ellip(0, -0.27, 0.08, 0.045, 0.055, 0.02, skinCol, skin);
  return g;
}

// Radius of the torso's profile at height y (used to seat details on its surface).
const TORSO_PROFILE = [
  [0, 0.5], [0.185, 0.5], [0.198, 0.525], [0.2, 0.56], [0.19, 0.66], [0.185, 0.74],
  [0.2, 0.84], [0.19, 0.92], [0.13, 0.985], [0.07, 1.0], [0, 1.01],
];
const TORSO_DEPTH = 0.78;
function torsoRadius(y) {
  for (let i = 2; i < TORSO_PROFILE.length; i++) {
    const [r1, y1] = TORSO_PROFILE[i], [r0, y0] = TORSO_PROFILE[i - 1];
    if (y <= y1) return r0 + ((r1 - r0) * (y - y0)) / (y1 - y0 || 1);
  }
  return 0;
}
// The point on the front (s = 1) or back (s = −1) of the torso at x, y.
function torsoSurfaceZ(x, y, s) {
  const r = torsoRadius(y);
  return s * TORSO_DEPTH * Math.sqrt(Math.max(0, r * r - x * x));
}

function buildTorso(fit, cloth, skinCol, skin, ext) {
  const g = new Geo();
  const flat = Mat.S(1, 1, TORSO_DEPTH);
  g.lathe(0, 0, 0, TORSO_PROFILE, fit.shirt, ext(cloth, { r: flat, seg: 28, ao: 0.85 }));
  g.ellip(0, 0.52, 0, 0.165, 0.08, 0.13, fit.pants, ext(cloth, { seg: 20, vseg: 10 }));
  g.cyl(0, 0.97, 0, 0.065, 0.12, skinCol, ext(skin, { seg: 14 }));
  if (fit.stripe) {
    g.torus(0, 0.775, 0, 0.183, 0.016, fit.stripe, ext(cloth, { r: flat, e: fit.glow ? 0.9 : 0, vseg: 6 }));
  }
  if (fit.num) {
    const z = torsoSurfaceZ(0, 0.76, -1);
    g.rbox(0, 0.76, z - 0.004, 0.14, 0.18, 0.02, 0.01, '#1d4ed8', { rough: 0.8 });
    // The number "10" in white on the patch.
    g.rbox(-0.035, 0.76, z - 0.016, 0.016, 0.11, 0.006, 0.003, '#f8fafc', { rough: 0.8 });
    g.torus(0.025, 0.76, z - 0.016, 0.032, 0.008, '#f8fafc', { r: Mat.chain(Mat.RX(Math.PI / 2), Mat.S(0.7, 1, 1.6)), seg: 16, vseg: 5 });
  }
  if (fit.tie) {
    g.torus(0, 0.975, 0, 0.085, 0.022, fit.collar || '#ffffff', { rough: 0.7, vseg: 6 });
    const z = torsoSurfaceZ(0, 0.84, 1);
    g.rbox(0, 0.84, z + 0.006, 0.07, 0.22, 0.02, 0.012, fit.tie, { rough: 0.6 });
    g.rbox(0, 0.945, torsoSurfaceZ(0, 0.945, 1) + 0.012, 0.05, 0.04, 0.03, 0.012, fit.tie, { rough: 0.6 });
  }
  if (fit.belt) {
    g.torus(0, 0.575, 0, 0.178, 0.022, fit.belt, { r: flat, rough: 0.5, vseg: 6 });
    g.rbox(0, 0.575, 0.178 * TORSO_DEPTH + 0.016, 0.06, 0.045, 0.015, 0.006, '#facc15', { metal: 1, rough: 0.3 });
  }
  if (fit.dots) {
    for (const [x, y] of [[-0.09, 0.86], [0.08, 0.885], [0.0, 0.79], [-0.1, 0.7], [0.1, 0.72]]) {
      g.sphere(x, y, torsoSurfaceZ(x, y, 1), 0.025, fit.dots, { rough: 0.8, seg: 10, vseg: 6 });
    }
  }
  if (fit.torn) {
    g.ellip(-0.07, 0.8, torsoSurfaceZ(-0.07, 0.8, 1) + 0.002, 0.045, 0.03, 0.012, skinCol, skin);
    g.ellip(0.08, 0.65, torsoSurfaceZ(0.08, 0.65, 1) + 0.002, 0.035, 0.04, 0.012, skinCol, skin);
  }
  return g;
}

// Items worn on the back, merged into the torso mesh.
function buildBack(g, kind) {
  if (!kind) return;
  const back = (x, y) => torsoSurfaceZ(x, y, -1);
  if (kind === 'mochila') {
    const z = back(0, 0.75) - 0.07;
    g.rbox(0, 0.75, z, 0.3, 0.34, 0.14, 0.05, '#ea580c', { pat: PAT.fabric, rough: 0.85 });
    g.rbox(0, 0.67, z - 0.075, 0.22, 0.14, 0.05, 0.02, '#fb923c', { pat: PAT.fabric, rough: 0.85 });
    const strap = Mat.RZ(Math.PI / 2);
    for (const x of [-0.1, 0.1]) {
      g.torus(x, 0.8, -0.035, 0.165, 0.016, '#c2410c', { r: strap, arc: Math.PI, a0: 0, rough: 0.8, seg: 16, vseg: 6 });
    }
  } else if (kind === 'guitarra') {
    // Body on the back, strings facing out, slung diagonally.
    const m = Mat.chain(Mat.T(0, 0.72, back(0, 0.72) - 0.05), Mat.RZ(0.55), Mat.RY(Math.PI));
    g.ellip(0, -0.1, 0, 0.16, 0.13, 0.045, '#b91c1c', { m, rough: 0.3 });
    g.ellip(0, 0.07, 0, 0.12, 0.1, 0.045, '#b91c1c', { m, rough: 0.3 });
    g.ellip(0, -0.04, 0.04, 0.04, 0.04, 0.008, '#1c0a05', { m, rough: 0.9 });
    g.rbox(0, 0.37, 0.01, 0.05, 0.46, 0.025, 0.01, '#78350f', { m, pat: PAT.wood, rough: 0.5 });
    g.rbox(0, 0.62, 0.01, 0.07, 0.08, 0.03, 0.012, '#3f1d0b', { m, rough: 0.5 });
  } else if (kind === 'capa') {
    g.rbox(0, 0.62, back(0, 0.9) - 0.045, 0.46, 0.66, 0.025, 0.01, '#dc2626',
      { r: Mat.RX(0.14), pat: PAT.fabric, rough: 0.85, seg: 1 });
    g.torus(0, 0.965, 0, 0.1, 0.02, '#b91c1c', { rough: 0.8, vseg: 6 });
  } else if (kind === 'jetpack') {
    const z = back(0, 0.78) - 0.09;
    g.rbox(0, 0.78, z + 0.03, 0.2, 0.26, 0.06, 0.02, '#64748b', { pat: PAT.metal, metal: 1, rough: 0.4 });
    for (const x of [-0.085, 0.085]) {
      g.capsule(x, 0.91, z, 0.07, 0.26, '#94a3b8', { pat: PAT.metal, metal: 1, rough: 0.3 });
      g.cone(x, 0.59, z, 0.05, 0.15, '#f97316', { r: Mat.RX(Math.PI), e: 1.5, rough: 0.5, seg: 12 });
    }
  } else if (kind === 'morcego' || kind === 'anjo') {
    const bat = kind === 'morcego';
    const col = bat ? '#2e1065' : '#ffffff';
    const o = { rough: bat ? 0.6 : 0.8, e: bat ? 0 : 0.35, seg: 16, vseg: 8 };
    const z = back(0, 0.86) - 0.04;
    for (const s of [1, -1]) {
      [0.22, 0.19, 0.16].forEach((len, k) => {
        const a = s * (0.45 - 0.42 * k); // fan from raised to lowered
        const m = Mat.chain(Mat.T(s * 0.06, 0.86, z), Mat.RY(s * 0.35), Mat.RZ(a), Mat.T(s * len, 0, 0));
        g.ellip(0, 0, -0.012 * k, len, 0.055, 0.012, col, Object.assign({ m }, o));
      });
    }
  }
}

// Arm around the shoulder pivot, hanging down.
function buildArm(fit, cloth, skinCol, skin, robot, ext) {
  const g = new Geo();
  if (fit.long) {
    g.capsule(0, 0, 0, 0.066, 0.33, fit.shirt, ext(cloth, { seg: 14 }));
    if (fit.stripe) g.torus(0, -0.3, 0, 0.064, 0.012, fit.stripe, ext(cloth, { e: fit.glow ? 0.9 : 0, seg: 16, vseg: 6 }));
  } else {
    g.capsule(0, 0, 0, 0.072, 0.11, fit.shirt, ext(cloth, { seg: 14 }));
    g.capsule(0, -0.11, 0, 0.058, 0.2, skinCol, ext(skin, { seg: 12 }));
  }
  g.sphere(0, -0.39, 0, 0.07, robot ? '#94a3b8' : skinCol, robot ? { metal: 1, rough: 0.35, seg: 14, vseg: 10 } : ext(skin, { seg: 14, vseg: 10 }));
  return g;
}

// Head around the neck pivot: face, ears, hair, hat and face item.
function buildHead(look, skinCol, skin, hairCol, robot) {
  const g = new Geo();
  g.ellip(0, HEAD_C, 0, HEAD_R[0], HEAD_R[1], HEAD_R[2], skinCol,
    Object.assign({ pat: PAT.face, seg: 40, vseg: 28 }, skin));
  if (robot) {
    // Ear discs stand outwards from the sides of the head.
    for (const s of [1, -1]) g.cyl(s * 0.25, HEAD_C, 0, 0.07, 0.05, '#64748b', { r: Mat.RZ(-s * Math.PI / 2), metal: 1, rough: 0.35, seg: 16 });
    g.cyl(0, 0.5, 0, 0.012, 0.16, '#94a3b8', { metal: 1, rough: 0.3, seg: 8 });
    g.sphere(0, 0.66, 0, 0.035, '#ef4444', { e: 1.5, rough: 0.3, seg: 12, vseg: 8 });
  } else {
    for (const s of [1, -1]) g.ellip(s * 0.268, HEAD_C, 0, 0.04, 0.065, 0.05, skinCol, Object.assign({ seg: 12, vseg: 8 }, skin));
  }
  const hat = design(look.hat);
  const hairKind = design(look.hair);
  const afro = hairKind === 'afro';
  if (hat !== 'capacete' && hairKind !== 'careca') buildHair(g, hairKind, hairCol, COVERING_HATS.has(hat));
  if (hat) buildHat(g, hat, hairCol, afro ? AFRO_LIFT[hat] || 0 : 0);
  const face = design(look.face);
  if (face) buildFaceItem(g, face, hairCol);
  return g;
}

// The hair cap: a dome over the skull, tilted back so the front edge clears the brows.
// The high cap has volume; the low one hugs the skull (under hats, beside a crest).
function hairCap(g, col, low) {
  const hair = { pat: PAT.fabric, rough: 0.75, seg: 28, vseg: 12, t0: 0, t1: Math.PI / 2 + 0.1, r: Mat.RX(-0.6) };
  if (low) g.ellip(0, HEAD_C + 0.012, -0.006, 0.28, 0.264, 0.272, col, hair);
  else g.ellip(0, HEAD_C + 0.035, -0.012, 0.288, 0.262, 0.282, col, hair);
}

function buildHair(g, kind, col, covered) {
  const hair = { pat: PAT.fabric, rough: 0.75 };
  const o = (more) => Object.assign({}, hair, more);
  if (kind === 'afro') {
    if (covered) g.ellip(0, 0.33, -0.09, 0.36, 0.2, 0.33, col, o({ rough: 0.95, seg: 28, vseg: 14 }));
    else g.sphere(0, 0.38, -0.14, 0.36, col, o({ rough: 0.95, seg: 32, vseg: 20 }));
    return;
  }
  if (kind === 'moicano') {
    hairCap(g, col, true);
    if (covered) return;
    for (let k = 0; k < 6; k++) {
      const a = 0.55 - (k * 2.05) / 5; // from over the forehead to the nape
      const d = [0, Math.cos(a), Math.sin(a)];
      g.ellip(0, HEAD_C + 0.02 + d[1] * 0.27, d[2] * 0.27, 0.045, 0.1 - 0.008 * k, 0.075, col,
        o({ r: Mat.RX(a), seg: 12, vseg: 8 }));
    }
    return;
  }
  const keepHigh = kind === 'longo' || kind === 'coque';
  hairCap(g, col, covered && !keepHigh);
  if (kind === 'franja' && !covered) {
    g.ellip(0.035, HEAD_C + 0.17, 0.165, 0.22, 0.075, 0.075, col, o({ r: Mat.chain(Mat.RZ(-0.2), Mat.RX(0.6)), seg: 20, vseg: 10 }));
  } else if (kind === 'longo') {
    g.ellip(0, HEAD_C - 0.08, -0.12, 0.275, 0.34, 0.17, col, o({ seg: 24, vseg: 14 }));
    for (const s of [1, -1]) g.capsule(s * 0.245, HEAD_C + 0.07, 0.035, 0.062, 0.3, col, o({ r: Mat.RZ(s * 0.08), seg: 12 }));
  } else if (kind === 'coque' && !covered) {
    g.sphere(0, HEAD_C + 0.285, -0.09, 0.105, col, o({ seg: 18, vseg: 12 }));
    g.torus(0, HEAD_C + 0.215, -0.07, 0.06, 0.02, col, o({ r: Mat.RX(-0.5), seg: 16, vseg: 6 }));
  } else if (kind === 'espetado' && !covered) {
    // Seven spikes: [tilt from vertical, turn about y].
    const spikes = [[0.15, 0], [0.85, 0.2], [0.9, 1.2], [0.9, -1.2], [1.1, 2.3], [1.1, -2.3], [0.7, Math.PI]];
    for (const [tilt, turn] of spikes) {
      const d = [Math.sin(tilt) * Math.sin(turn), Math.cos(tilt), Math.sin(tilt) * Math.cos(turn)];
      const base = [d[0] * 0.2, HEAD_C + 0.04 + d[1] * 0.2, d[2] * 0.2 - 0.02];
      g.cone(base[0], base[1], base[2], 0.085, 0.24, col, o({ r: Mat.chain(Mat.RY(turn), Mat.RX(tilt)), seg: 12 }));
    }
  }
}

function buildHat(g, kind, hairCol, lift) {
  const y0 = lift; // raise over an afro
  // Caps and beanies sit tilted back like the hair, so their front edge clears the brows.
  const tilted = Mat.chain(Mat.T(0, HEAD_C, 0), Mat.RX(-0.3));
  if (kind === 'bone') {
    g.ellip(0, 0.035, -0.015, 0.3, 0.245, 0.305, '#dc2626', { m: tilted, t1: Math.PI / 2 + 0.05, pat: PAT.fabric, rough: 0.8, seg: 28, vseg: 10 });
    g.ellip(0, 0.04, 0.33, 0.2, 0.018, 0.15, '#b91c1c', { m: tilted, r: Mat.RX(0.2), rough: 0.8, seg: 20, vseg: 6 });
    g.sphere(0, 0.28, -0.015, 0.025, '#b91c1c', { m: tilted, seg: 10, vseg: 6 });
  } else if (kind === 'touca') {
    g.ellip(0, 0.07, -0.01, 0.295, 0.27, 0.295, '#0ea5e9', { m: tilted, t1: Math.PI / 2 + 0.05, pat: PAT.fabric, rough: 0.95, seg: 28, vseg: 10 });
    g.torus(0, 0.07, -0.005, 0.29, 0.042, '#e0f2fe', { m: tilted, pat: PAT.fabric, rough: 0.95, vseg: 8 });
    g.sphere(0, 0.36, -0.01, 0.075, '#e0f2fe', { m: tilted, pat: PAT.fabric, rough: 1, seg: 14, vseg: 10 });
  } else if (kind === 'fone') {
    for (let k = 0; k < 15; k++) {
      const a = -1.45 + (2.9 * k) / 14;
      g.sphere(0.315 * Math.sin(a), HEAD_C + 0.315 * Math.cos(a), 0, 0.028, '#111827', { rough: 0.4, seg: 8, vseg: 6 });
    }
    const side = Mat.RZ(Math.PI / 2);
    for (const s of [1, -1]) {
      g.ellip(s * 0.29, HEAD_C, 0, 0.06, 0.1, 0.1, '#1f2937', { rough: 0.4, seg: 16, vseg: 10 });
      g.torus(s * 0.345, HEAD_C, 0, 0.075, 0.012, '#22d3ee', { r: side, e: 2, seg: 20, vseg: 6 });
    }
    // Microphone boom curving from the left cup to the corner of the mouth.
    const a = [0.31, HEAD_C - 0.04, 0.03], c = [0.3, HEAD_C - 0.08, 0.2], b = [0.13, HEAD_C - 0.085, 0.25];
    for (let k = 0; k <= 10; k++) {
      const t = k / 10, u = 1 - t;
      const p = a.map((v, i) => u * u * v + 2 * u * t * c[i] + t * t * b[i]);
      g.sphere(p[0], p[1], p[2], 0.011, '#111827', { rough: 0.5, seg: 8, vseg: 5 });
    }
    g.sphere(b[0], b[1], b[2], 0.026, '#111827', { rough: 0.5, seg: 10, vseg: 6 });
  } else if (kind === 'gato') {
    for (const s of [1, -1]) {
      const r = Mat.chain(Mat.RZ(-s * 0.38), Mat.RX(-0.12));
      g.cone(s * 0.15, 0.44 + y0, 0.02, 0.085, 0.17, hairCol, { r, pat: PAT.fabric, rough: 0.9, seg: 14 });
      g.cone(s * 0.15, 0.45 + y0, 0.045, 0.05, 0.12, '#f9a8d4', { r, rough: 0.9, seg: 12 });
    }
  } else if (kind === 'cowboy') {
    g.ellip(0, 0.425, 0, 0.5, 0.028, 0.47, '#92400e', { pat: PAT.fabric, rough: 0.85, seg: 32, vseg: 8 });
    g.ellip(0, 0.43, 0, 0.25, 0.2, 0.23, '#a16207', { t1: Math.PI / 2, pat: PAT.fabric, rough: 0.85, seg: 28, vseg: 10 });
    g.torus(0, 0.46, 0, 0.243, 0.024, '#451a03', { r: Mat.S(1, 1, 0.93), rough: 0.7, vseg: 6 });
  } else if (kind === 'cartola') {
    g.cyl(0, 0.44, 0, 0.38, 0.03, '#111111', { rough: 0.5, seg: 32 });
    g.cyl(0, 0.44, 0, 0.23, 0.4, '#111111', { rough: 0.5, seg: 28 });
    g.cyl(0, 0.47, 0, 0.235, 0.07, '#dc2626', { open: true, rough: 0.6, seg: 28 });
  } else if (kind === 'pirata') {
    g.ellip(0, 0.42, 0, 0.42, 0.13, 0.27, '#111111', { t1: Math.PI / 2 + 0.08, pat: PAT.fabric, rough: 0.8, seg: 32, vseg: 10 });
    g.ellip(0, 0.475, 0.245, 0.05, 0.04, 0.015, '#f5f5f5', { rough: 0.6, seg: 14, vseg: 8 });
  } else if (kind === 'chifres') {
    for (const s of [1, -1]) {
      let p = [s * 0.13, 0.44 + y0, 0.06], tilt = 0.3;
      for (let k = 0; k < 3; k++) {
        const h = 0.1, r = 0.055 - 0.015 * k;
        g.cone(p[0], p[1], p[2], r, h * 1.15, k === 2 ? '#7f1d1d' : '#dc2626', { r: Mat.RZ(-s * tilt), rough: 0.45, seg: 12 });
        p = [p[0] + s * Math.sin(tilt) * h * 0.85, p[1] + Math.cos(tilt) * h * 0.85, p[2]];
        tilt -= 0.35; // curving up and inwards
      }
    }
  } else if (kind === 'aureola') {
    g.torus(0, 0.76 + y0, 0, 0.2, 0.022, '#fde047', { e: 2.5, rough: 0.3, seg: 32, vseg: 8 });
  } else if (kind === 'capacete') {
    g.sphere(0, HEAD_C, 0, 0.37, '#f8fafc', { rough: 0.35, seg: 32, vseg: 20 });
    // A round glass window over the face: a cap of a slightly larger sphere turned to face +z.
    const front = Mat.RX(Math.PI / 2);
    g.ellip(0, HEAD_C, 0, 0.378, 0.378, 0.378, '#1e3a8a', { r: front, t1: 0.9, rough: 0.06, metal: 0.5, seg: 32, vseg: 8 });
    g.torus(0, HEAD_C, 0, 0.295, 0.018, '#cbd5e1', { r: Mat.chain(front, Mat.T(0, 0.236, 0)), metal: 1, rough: 0.3, seg: 32, vseg: 6 });
    g.torus(0, -0.02, 0, 0.22, 0.05, '#cbd5e1', { metal: 1, rough: 0.3, vseg: 8 });
  } else if (kind === 'coroa') {
    const gold = { metal: 1, rough: 0.25 };
    const y = 0.44 + y0;
    g.cyl(0, y, 0, 0.2, 0.1, '#facc15', Object.assign({ open: true, both: true, bevel: 0, seg: 28 }, gold));
    const jewels = ['#ef4444', '#3b82f6', '#22c55e'];
    for (let k = 0; k < 7; k++) {
      const a = (2 * Math.PI * k) / 7;
      g.cone(0.2 * Math.sin(a), y + 0.095, 0.2 * Math.cos(a), 0.04, 0.1, '#facc15', Object.assign({ seg: 8 }, gold));
      const b = a + Math.PI / 7;
      g.sphere(0.205 * Math.sin(b), y + 0.05, 0.205 * Math.cos(b), 0.018, jewels[k % 3], { e: 1.2, rough: 0.2, seg: 8, vseg: 6 });
    }
  }
}

// Face items, placed on the eyes (about ±0.1, 0.28, 0.24) and the mouth.
function buildFaceItem(g, kind, hairCol) {
  const eyeY = HEAD_C + 0.02;
  if (kind === 'escuro') {
    for (const s of [1, -1]) g.ellip(s * 0.1, eyeY, 0.262, 0.075, 0.052, 0.02, '#050505', { rough: 0.08, metal: 0.6, seg: 16, vseg: 8 });
    g.rbox(0, eyeY + 0.01, 0.27, 0.06, 0.014, 0.012, 0.005, '#050505', { rough: 0.2 });
  } else if (kind === 'nerd') {
    const face = Mat.RX(Math.PI / 2);
    for (const s of [1, -1]) g.torus(s * 0.1, eyeY, 0.258, 0.068, 0.008, '#0a0a0a', { r: face, rough: 0.3, seg: 24, vseg: 5 });
    g.rbox(0, eyeY + 0.01, 0.27, 0.07, 0.012, 0.01, 0.004, '#0a0a0a', { rough: 0.3 });
  } else if (kind === 'bigode') {
    for (const s of [1, -1]) g.ellip(s * 0.055, HEAD_C - 0.045, 0.255, 0.065, 0.024, 0.03, hairCol, { r: Mat.RZ(-s * 0.35), pat: PAT.fabric, rough: 0.9, seg: 14, vseg: 8 });
  } else if (kind === 'tapa') {
    g.ellip(-0.1, eyeY, 0.258, 0.065, 0.058, 0.018, '#0a0a0a', { rough: 0.6, seg: 16, vseg: 8 });
    g.torus(0, eyeY, -0.005, 0.272, 0.008, '#0a0a0a', { r: Mat.chain(Mat.RZ(-0.32), Mat.S(1, 1, 0.98)), rough: 0.6, seg: 36, vseg: 5 });
  } else if (kind === 'ninja') {
    g.ellip(0, HEAD_C, 0.003, 0.278, 0.263, 0.268, '#111111', { t0: 1.72, t1: 2.6, pat: PAT.fabric, rough: 0.9, seg: 32, vseg: 8 });
  } else if (kind === 'visor') {
    g.ellip(0, HEAD_C, 0, 0.285, 0.262, 0.277, '#22d3ee', { t0: 1.3, t1: 1.72, e: 2, rough: 0.2, seg: 32, vseg: 4 });
  }
}

// ---------------------------------------------------------------- pets

// Two glossy black eyes with a white glint each, at ±x, y, z.
function petEyes(g, x, y, z) {
  for (const s of [1, -1]) {
    g.sphere(s * x, y, z, 0.026, '#050505', { rough: 0.08, seg: 10, vseg: 8 });
    g.sphere(s * x + 0.008, y + 0.01, z + 0.02, 0.008, '#ffffff', { e: 0.6, seg: 6, vseg: 4 });
  }
}

// buildPet(kind) -> Geo of the pet standing on y = 0 and facing +z.
function buildPet(kind) {
  const g = new Geo();
  const fur = { pat: PAT.fabric, rough: 0.9 };
  if (kind === 'cachorro' || kind === 'gato') {
    const cat = kind === 'gato';
    const body = cat ? '#9ca3af' : '#d97706', pale = cat ? '#f3f4f6' : '#fde68a';
    g.ellip(0, 0.22, 0, 0.12, 0.1, 0.19, body, Object.assign({ seg: 20, vseg: 12 }, fur));
    g.ellip(0, 0.18, 0.03, 0.09, 0.06, 0.14, pale, Object.assign({ seg: 16, vseg: 8 }, fur));
    for (const [x, z] of [[0.07, 0.11], [-0.07, 0.11], [0.07, -0.11], [-0.07, -0.11]]) {
      g.capsule(x, 0.15, z, 0.035, 0.11, body, Object.assign({ seg: 10 }, fur));
    }
    g.sphere(0, 0.36, 0.18, 0.11, body, Object.assign({ seg: 20, vseg: 14 }, fur));
    g.ellip(0, 0.33, 0.27, 0.06, 0.045, 0.05, pale, Object.assign({ seg: 14, vseg: 8 }, fur));
    g.sphere(0, 0.35, 0.32, 0.018, '#111111', { rough: 0.3, seg: 8, vseg: 6 });
    petEyes(g, 0.045, 0.39, 0.27);
    if (cat) {
      for (const s of [1, -1]) g.cone(s * 0.065, 0.43, 0.16, 0.04, 0.08, body, Object.assign({ r: Mat.RZ(-s * 0.3), seg: 10 }, fur));
      g.capsule(0, 0.4, -0.2, 0.025, 0.24, body, Object.assign({ r: Mat.RX(-0.25), seg: 10 }, fur));
    } else {
      for (const s of [1, -1]) g.ellip(s * 0.1, 0.34, 0.15, 0.03, 0.07, 0.045, '#92400e', Object.assign({ r: Mat.RZ(s * 0.35), seg: 12, vseg: 8 }, fur));
      g.capsule(0, 0.34, -0.2, 0.025, 0.14, body, Object.assign({ r: Mat.RX(-0.7), seg: 10 }, fur));
    }
  } else if (kind === 'slime') {
    g.ellip(0, 0.16, 0, 0.2, 0.16, 0.2, '#4ade80', { rough: 0.08, e: 0.25, seg: 24, vseg: 14 });
    g.ellip(-0.07, 0.27, 0.08, 0.05, 0.025, 0.035, '#ffffff', { e: 0.5, rough: 0.1, r: Mat.RZ(0.4), seg: 10, vseg: 6 });
    petEyes(g, 0.06, 0.2, 0.17);
  } else if (kind === 'robo') {
    const metal = { pat: PAT.metal, metal: 1, rough: 0.35 };
    g.rbox(0, 0.21, 0, 0.22, 0.18, 0.18, 0.03, '#cbd5e1', metal);
    g.rbox(0, 0.38, 0.01, 0.2, 0.14, 0.16, 0.035, '#e2e8f0', metal);
    g.rbox(0, 0.39, 0.09, 0.15, 0.04, 0.01, 0.01, '#22d3ee', { e: 1.6, rough: 0.2 });
    g.cyl(0, 0.45, 0, 0.008, 0.1, '#94a3b8', { metal: 1, rough: 0.3, seg: 6 });
    g.sphere(0, 0.56, 0, 0.022, '#ef4444', { e: 1.5, seg: 10, vseg: 6 });
    const axle = Mat.RZ(Math.PI / 2);
    for (const s of [1, -1]) g.cyl(s * 0.1, 0.08, 0, 0.08, 0.05, '#334155', { r: axle, rough: 0.7, seg: 16 });
  } else if (kind === 'dino') {
    g.ellip(0, 0.24, 0, 0.13, 0.12, 0.2, '#16a34a', { rough: 0.6, seg: 20, vseg: 12 });
    g.ellip(0, 0.2, 0.04, 0.09, 0.08, 0.14, '#bbf7d0', { rough: 0.7, seg: 16, vseg: 8 });
    g.ellip(0, 0.4, 0.2, 0.09, 0.085, 0.12, '#16a34a', { r: Mat.RX(0.2), rough: 0.6, seg: 18, vseg: 12 });
    petEyes(g, 0.05, 0.44, 0.27);
    g.cone(0, 0.22, -0.16, 0.08, 0.3, '#16a34a', { r: Mat.RX(-1.85), rough: 0.6, seg: 14 });
    for (const [x, z] of [[0.08, 0.1], [-0.08, 0.1], [0.08, -0.1], [-0.08, -0.1]]) {
      g.capsule(x, 0.13, z, 0.04, 0.09, '#16a34a', { rough: 0.6, seg: 10 });
    }
    for (let k = 0; k < 4; k++) {
      const z = 0.12 - k * 0.1;
      g.cone(0, 0.34 - 0.015 * k, z, 0.035, 0.07, '#facc15', { rough: 0.5, seg: 8 });
    }
  }
  return g;
}

// The game pad held by people seated at a station, centred at its origin.
function buildController(gl) {
  const g = new Geo();
  g.rbox(0, 0, 0, 0.26, 0.06, 0.12, 0.028, '#1f2230', { rough: 0.45 });
  for (const s of [1, -1]) g.capsule(s * 0.09, -0.005, -0.035, 0.032, 0.07, '#1f2230', { r: Mat.RX(-1.2), rough: 0.45, seg: 12 });
  g.sphere(0.07, 0.033, 0.01, 0.014, '#ef4444', { e: 1.5, seg: 8, vseg: 6 });
  g.sphere(0.1, 0.033, -0.015, 0.014, '#22c55e', { e: 1.5, seg: 8, vseg: 6 });
  g.cyl(-0.075, 0.028, 0, 0.01, 0.025, '#0b0b10', { seg: 8 });
  g.sphere(-0.075, 0.056, 0, 0.02, '#2b2f40', { rough: 0.6, seg: 10, vseg: 6 });
  return g.build(gl);
}

// ---------------------------------------------------------------- pose

// In-place products of a matrix with translations and rotations, so a pose costs a
// handful of multiplications and no allocation.
function mcopy(o, a) { o.set(a); return o; }
function mT(m, x, y, z) {
  m[12] += m[0] * x + m[4] * y + m[8] * z;
  m[13] += m[1] * x + m[5] * y + m[9] * z;
  m[14] += m[2] * x + m[6] * y + m[10] * z;
  return m;
}
function mRX(m, a) {
  if (!a) return m;
  const c = Math.cos(a), s = Math.sin(a);
  for (let i = 0; i < 3; i++) {
    const y = m[4 + i], z = m[8 + i];
    m[4 + i] = c * y + s * z;
    m[8 + i] = c * z - s * y;
  }
  return m;
}
function mRY(m, a) {
  if (!a) return m;
  const c = Math.cos(a), s = Math.sin(a);
  for (let i = 0; i < 3; i++) {
    const x = m[i], z = m[8 + i];
    m[i] = c * x - s * z;
    m[8 + i] = s * x + c * z;
  }
  return m;
}
function mRZ(m, a) {
  if (!a) return m;
  const c = Math.cos(a), s = Math.sin(a);
  for (let i = 0; i < 3; i++) {
    const x = m[i], y = m[4 + i];
    m[i] = c * x + s * y;
    m[4 + i] = c * y - s * x;
  }
  return m;
}
function mIdent(m) {
  m.fill(0);
  m[0] = m[5] = m[10] = m[15] = 1;
  return m;
}

// A record of pose matrices to reuse frame after frame (one per person: the renderer
// keeps the references until it draws).
function newPose() {
  const M = () => mIdent(new Float32Array(16));
  const p = { root: M(), body: M(), legL: M(), legR: M(), armL: M(), armR: M(), head: M() };
  p.torso = p.body;
  return p;
}

// poseAvatar(state, t[, out]) -> { root, body, legL, legR, torso, armL, armR, head }.
// state: x, y, z, ry, walk, moving, speed, lean, seated, seatKind, emote, emoteT,
// jumpY, and for the DJ at the decks dj (true) and beat.
function poseAvatar(s, t, out) {
  out = out || newPose();
  const PI = Math.PI;
  let legL = 0, legR = 0, swL = 0.05, swR = 0.05, rzL = 0.12, rzR = -0.12;
  let bob = 0, yaw = 0, pitch = 0, twist = 0;
  const lean = s.lean || 0, jump = s.jumpY || 0;
  const seated = !!s.seated;

  if (seated) {
    legL = legR = -PI / 2 + 0.08;
    if (s.seatKind === 'station' || s.seatKind === 'dj') {
      swL = swR = -1.1 + 0.04 * Math.sin(9 * t);
      rzL = 0.35; rzR = -0.35;
      pitch = 0.12;
      yaw = 0.06 * Math.sin(0.7 * t);
    } else {
      swL = swR = -0.45;
      rzL = 0.18; rzR = -0.18;
    }
  } else if (s.moving) {
    const w = s.walk || 0, running = (s.speed || 0) > 4;
    const a = Math.sin(w) * (running ? 0.85 : 0.55);
    legL = a; legR = -a;
    swL = -1.1 * a; swR = 1.1 * a;
    rzL = running ? 0.25 : 0.14; rzR = -rzL;
    bob = Math.abs(Math.cos(w)) * (running ? 0.06 : 0.035);
    twist = 0.08 * Math.sin(w);
    yaw = -0.6 * twist;
  } else {
    const b = Math.sin(1.8 * t);
    swL = 0.04 + 0.025 * b; swR = 0.04 - 0.025 * b;
    bob = 0.006 * b;
    yaw = 0.12 * Math.sin(0.35 * t);
    pitch = 0.03 * Math.sin(0.5 * t);
  }
  if (jump > 0.01) {
    legL = 0.35; legR = -0.2;
    rzL = 0.9; rzR = -0.9;
  }
  if (s.dj) {
    const b = s.beat || 0, ph = b - Math.floor(b);
    swL = -1.05 + 0.12 * Math.sin(2 * PI * b);
    swR = Math.floor(b / 4) % 2 === 1 ? -1.0 + 0.4 * Math.sin(PI * b) : -0.95;
    rzL = 0.3; rzR = -0.3;
    if (Math.floor(b / 8) % 4 === 3 && ph < 0.9) {
      rzR = -2.6 + 0.3 * Math.sin(PI * b);
      swR = 0;
    }
    bob = 0.05 * Math.abs(Math.sin(PI * b));
    pitch = 0.13 * Math.sin(2 * PI * b);
    yaw = 0.15 * Math.sin((PI * b) / 2);
    twist = 0.12 * Math.sin((PI * b) / 2);
  }
  const e = s.emoteT || 0;
  if (s.emote === 'wave') {
    rzR = -2.7 + 0.35 * Math.sin(12 * e);
    swR = 0;
    if (!seated) pitch = -0.08;
  } else if (s.emote && !seated) {
    if (s.emote === 'clap') {
      swL = swR = -1.25;
      rzL = 0.5 + 0.35 * Math.sin(18 * e); rzR = -rzL;
    } else if (s.emote === 'dance') {
      bob = 0.13 * Math.abs(Math.sin(7 * e));
      rzL = 2.3 + 0.6 * Math.sin(7 * e);
      rzR = -2.3 + 0.6 * Math.sin(7 * e + PI);
      legL = 0.4 * Math.sin(7 * e); legR = -legL;
      twist = 0.45 * Math.sin(3.5 * e);
      yaw = 0.2 * Math.sin(7 * e);
    } else if (s.emote === 'laugh') {
      bob = 0.04 * Math.abs(Math.sin(16 * e));
      pitch = -0.3 + 0.08 * Math.sin(16 * e);
      swL = swR = -0.3;
    }
  }

  const root = mRY(mT(mIdent(out.root), s.x || 0, (s.y || 0) + jump, s.z || 0), s.ry || 0);
  const body = mRY(mRX(mT(mcopy(out.body, root), 0, bob, 0), lean), twist);
  mRX(mT(mcopy(out.legL, root), HIP_SIDE, HIP, 0), legL);
  mRX(mT(mcopy(out.legR, root), -HIP_SIDE, HIP, 0), legR);
  mRZ(mRX(mT(mcopy(out.armL, body), SHOULDER_SIDE, SHOULDER, 0), swL), rzL);
  mRZ(mRX(mT(mcopy(out.armR, body), -SHOULDER_SIDE, SHOULDER, 0), swR), rzR);
  mRX(mRY(mT(mcopy(out.head, body), 0, NECK, 0), yaw), pitch);
  out.torso = out.body;
  return out;
}

// ---------------------------------------------------------------- face

// Advances a person's blink timer and mouth and returns their face parameters
// [eye openness, mouth opening, brow raise, robot LED face], reused on the record.
// voice: the person's voice level (0 when their microphone is off).
function faceStep(p, dt, voice) {
  if (p.blinkT === undefined || p.blinkT === null) p.blinkT = Math.random() * 3;
  p.blinkT -= dt;
  if (p.blinkT < -0.13) p.blinkT = 2 + Math.random() * 3.5;
  const open = p.blinkT < 0 ? 0.08 : 1;
  let aim;
  if (p.emote === 'laugh') aim = 0.6 + 0.4 * Math.abs(Math.sin(14 * (p.emoteT || 0)));
  else aim = Math.min(1, Math.max(0, ((voice || 0) - 0.02) * 9));
  p.mouth = (p.mouth || 0) + (aim - (p.mouth || 0)) * Math.min(1, 18 * dt);
  const f = p.face || (p.face = [1, 0, 0, 0]);
  f[0] = open;
  f[1] = p.mouth;
  f[2] = p.emote === 'wave' || p.emote === 'dance' ? 1 : 0;
  f[3] = p.parts && p.parts.robot ? 1 : 0;
  return f;
}
