'use strict';
/*
 * app.js — the application: boots the page, keeps the saved record and the shared
 * state, and runs everything that happens in the world.
 *
 * Sections (in boot order; each area keeps its own section):
 *   Small shared helpers      $, clamp, lerpAng, esc, fmtInt
 *   Saved record              SAVE_KEY, loadSave, persist, clientId
 *   Boot 1                    API (desktop bridge), save
 *   Boot 2–4                  R, gl, W, padMesh; screen glow position
 *   Boot 5: shared state      connection, camera, input, media, club and frame state;
 *                             makePlayer, setLook, me, others, peers
 *   Zone lighting             ZONES, zoneAt, blendZone
 *   Toasts                    toast
 *   Coin chip                 updateCoins
 *   Graphics quality          GFX, openGfx, closeGfx, setGfx
 *   Help panel                toggleHelp, helpFirstEntry
 *   Avatars in the world      drawPerson, updatePet, tickEmote
 *   Frame                     frame, entryCamera, nearestLights
 *   Boot 6: wiring            wireShell
 *   Boot 7                    frame loop start, automation handle window.__darvo
 *
 * Reads: engine.js (Renderer, Mat, rgb), avatar.js (fixLook, buildAvatar, disposeAvatar,
 *        buildController, poseAvatar, newPose, faceStep, HIP), config.js (BRAND),
 *        world.js (buildWorld); music.js and arcade.js only where they exist.
 */

// ---------------------------------------------------------------- small shared helpers

const $ = (sel) => document.querySelector(sel);

function clamp(v, a, b) {
  return v < a ? a : v > b ? b : v;
}

// Turns angle a towards b by fraction k along the shorter arc.
function lerpAng(a, b, k) {
  const TAU = 2 * Math.PI;
  const d = ((((b - a + Math.PI) % TAU) + TAU) % TAU) - Math.PI;
  return a + d * k;
}

// Makes text inert in markup: every name, chat line or label from people passes here.
function esc(s) {
  return String(s ?? '').replace(/[&<>"']/g, (c) => ESC_MAP[c]);
}
const ESC_MAP = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Whole number with the Brazilian thousands separator (1200 → 1.200).
function fmtInt(n) {
  return Math.trunc(Number(n) || 0).toString().replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

// ---------------------------------------------------------------- saved record

// One JSON object in local storage, read once at start and rewritten whole by persist
// after every change. The in-memory record is authoritative: failed writes are ignored.
const SAVE_KEY = 'darvo_save_v1';
const GFX_NAMES = ['alto', 'medio', 'baixo'];

function loadSave() {
  let rec = null;
  try {
    rec = JSON.parse(localStorage.getItem(SAVE_KEY));
  } catch (e) {
    rec = null;
  }
  if (!rec || typeof rec !== 'object' || Array.isArray(rec)) rec = {};
  const s = {};
  for (const k of Object.keys(rec)) if (k !== '__proto__') s[k] = rec[k];
  const text = (k) => { if (typeof s[k] !== 'string') s[k] = ''; };
  text('name');
  text('server');
  text('room');
  text('lastDaily');
  if (typeof s.coins !== 'number' || !Number.isFinite(s.coins)) s.coins = 300;
  s.coins = Math.max(0, Math.floor(s.coins));
  if (!Array.isArray(s.owned)) s.owned = [];
  s.owned = s.owned.filter((id) => typeof id === 'string');
  s.look = fixLook(s.look);
  if (!s.adKeys || typeof s.adKeys !== 'object' || Array.isArray(s.adKeys)) s.adKeys = {};
  if (typeof s.clubVol !== 'number' || !(s.clubVol >= 0 && s.clubVol <= 1)) s.clubVol = 0.7;
  if (s.cid !== undefined && !/^[0-9a-f]{24}$/.test(s.cid)) delete s.cid;
  return s;
}

function persist() {
  try {
    localStorage.setItem(SAVE_KEY, JSON.stringify(save));
  } catch (e) {
    // Storage full or blocked: the record in memory stays authoritative.
  }
}

// This computer's fixed client id: 12 random bytes as 24 lowercase hex digits, made
// on first use and kept in the saved record.
function clientId() {
  if (!save.cid) {
    const b = new Uint8Array(12);
    crypto.getRandomValues(b);
    save.cid = Array.from(b, (v) => v.toString(16).padStart(2, '0')).join('');
    persist();
  }
  return save.cid;
}

// ---------------------------------------------------------------- boot 1: bridge and saved record

// The desktop shell's bridge object (host, openExternal, getSources, selectSource,
// launcher), or null; the entry card may replace it with the launcher's substitute.
let API = window.darvoApp || null;
const save = loadSave();

// ---------------------------------------------------------------- boot 2–4: renderer, world, screens, shop

// Stops the script with "Seu computador não suporta WebGL2." when there is no WebGL2.
const R = new Renderer($('#gl'));
const gl = R.gl;
if (GFX_NAMES.includes(save.gfx) && save.gfx !== 'alto') R.setQuality(save.gfx);
const W = buildWorld(R);
// The pad held by people seated at a TV or arcade station.
const padMesh = buildController(gl);

// The big screen lights the room from one metre in front of its picture.
{
  const s = W.screens.find((x) => x.id === 'telao');
  if (s) R.scrPos = [s.x + Math.sin(s.ry), s.y, s.z + Math.cos(s.ry)];
}

// ---------------------------------------------------------------- boot 5: shared state

// Connection.
let ws = null;
let myId = null;
let connected = false;
let serverAddr = '';
let roomName = '';
// Camera: wanted orbit angles (radians) and distance (metres), and their smoothing.
let camYaw = Math.PI;
let camPitch = 0.38;
let camDist = 5.5;
let loginOrbit = 0;
let camT = null;
let camDistS = 5.5;
let fovS = 0.95;
// Input: lower-cased names of the keys held down.
const keys = new Set();
// Screens: the one open in the full-screen viewer.
let viewing = null;
// Local media and the share this person sends to a screen.
let localStream = typeof MediaStream === 'function' ? new MediaStream() : null;
let micTrack = null;
let camTrack = null;
let micOn = true;
let camOn = false;
let myShare = null;
let audioCtx = null;
// Shop try-on.
let previewId = null;
// Club music and its last applied volume and muffle.
let clubMusic = null;
let clubDjVol = 0;
let clubLastVol = -1;
let clubLastMuffle = null;
// Frame timing: page time of the previous frame (ms) and this frame's time (s).
let tLast = performance.now();
let tNow = 0;

// Every avatar, local or remote, is one player record.
function makePlayer(o) {
  o = o || {};
  const p = {
    name: '',
    x: 0, y: 0, z: 0, ry: 0,
    walk: 0, moving: false, run: false, speed: 0,
    sit: -1,
    emote: null, emoteT: 0, emoteDur: 0,
    jumpY: 0, vy: 0, vx: 0, vz: 0, lean: 0,
    look: null, parts: null, pet: null, el: null,
    analyser: null, levelBuf: null, mouth: 0, blinkT: Math.random() * 3,
  };
  Object.assign(p, o);
  p.look = fixLook(o.look);
  p.pet = { x: p.x, z: p.z + 1, ry: p.ry, hop: 0 };
  return p;
}

// Normalises the look and rebuilds the person's meshes, freeing the old ones first.
function setLook(p, look) {
  p.look = fixLook(look);
  disposeAvatar(p.parts);
  p.parts = buildAvatar(gl, p.look);
}

const me = makePlayer({ x: W.spawn.x, z: W.spawn.z, ry: Math.PI, name: save.name || 'Você', look: save.look });
setLook(me, me.look);
// Person id (text) → player record of everyone else in the room.
const others = new Map();
// Person id → Peer.
const peers = new Map();

// ---------------------------------------------------------------- zone lighting

// Mood of each zone: key light colour, sky and ground ambient, fog (linear RGB
// multipliers) and exposure. The renderer eases towards the zone the person is in.
const ZONES = {
  lounge: { keyCol: [0.9, 0.82, 0.72], sky: [0.13, 0.11, 0.12], ground: [0.055, 0.042, 0.038], fog: [0.02, 0.015, 0.02], exp: 0.95 },
  cinema: { keyCol: [0.22, 0.18, 0.24], sky: [0.05, 0.04, 0.07], ground: [0.025, 0.015, 0.02], fog: [0.008, 0.006, 0.012], exp: 1.0 },
  vip: { keyCol: [0.62, 0.56, 0.52], sky: [0.11, 0.1, 0.11], ground: [0.045, 0.038, 0.036], fog: [0.015, 0.012, 0.014], exp: 0.92 },
  balada: { keyCol: [0.12, 0.08, 0.16], sky: [0.035, 0.025, 0.05], ground: [0.02, 0.012, 0.03], fog: [0.006, 0.004, 0.01], exp: 1.0 },
  loja: { keyCol: [1.15, 1.1, 1.08], sky: [0.26, 0.23, 0.26], ground: [0.1, 0.085, 0.085], fog: [0.05, 0.04, 0.05], exp: 0.85 },
};

// The club, the VIP room and the shop are zones of their own; in the main room the
// cinema area (x strictly between −14 and 14, z below 3.8) is apart from the lounge.
function zoneAt(x, z) {
  const room = W.roomAt(x, z).name;
  if (room === 'balada' || room === 'vip' || room === 'loja') return room;
  return x > -14 && x < 14 && z < 3.8 ? 'cinema' : 'lounge';
}

// Moves every component of the renderer's mood towards the zone's by min(1, 2.5·dt).
function blendZone(zone, dt) {
  const Z = ZONES[zone] || ZONES.lounge;
  const k = Math.min(1, 2.5 * dt);
  for (const key of ['keyCol', 'sky', 'ground', 'fog']) {
    const cur = R[key], want = Z[key];
    for (let i = 0; i < 3; i++) cur[i] += (want[i] - cur[i]) * k;
  }
  R.exposure += (Z.exp - R.exposure) * k;
}

// ---------------------------------------------------------------- toasts

// A short notice at the top centre for 3.8 seconds; several stack in arrival order.
function toast(text) {
  const el = document.createElement('div');
  el.className = 'toastLine';
  el.textContent = text;
  $('#toast').appendChild(el);
  setTimeout(() => el.remove(), 3800);
}

// ---------------------------------------------------------------- coin chip

// Shows the balance in the coin chip; bump plays the chip's short bounce.
function updateCoins(bump) {
  $('#coinsTxt').textContent = fmtInt(save.coins);
  if (bump) {
    const chip = $('#topRight .coins');
    chip.classList.remove('bump');
    void chip.offsetWidth; // restart the animation
    chip.classList.add('bump');
  }
}

// ---------------------------------------------------------------- graphics quality

// The three options, shown from low to high; `toast` completes "⚙️ Qualidade gráfica: ".
const GFX = {
  baixo: { name: 'Baixa', info: 'para PC mais fraco', toast: 'Baixa (PC mais fraco)' },
  medio: { name: 'Média', info: 'equilíbrio entre beleza e leveza', toast: 'Média' },
  alto: { name: 'Alta', info: 'sombras, brilho e antisserrilhado', toast: 'Alta (sombras, brilho e antisserrilhado)' },
};
let gfxCloseTimer = null;

function gfxOpen() {
  return !$('#gfxPanel').classList.contains('hidden');
}

// Marks the quality in use.
function renderGfx() {
  for (const b of document.querySelectorAll('#gfxPanel .gOpt')) {
    const q = b.dataset.q, on = q === R.quality;
    b.classList.toggle('on', on);
    b.querySelector('small').textContent = GFX[q].info + (on ? ' ✓ em uso' : '');
  }
}

function openGfx() {
  clearTimeout(gfxCloseTimer);
  showHelp(false);
  renderGfx();
  $('#gfxPanel').classList.remove('hidden');
  $('#btnGfx').classList.add('sel');
}

function closeGfx() {
  clearTimeout(gfxCloseTimer);
  $('#gfxPanel').classList.add('hidden');
  $('#btnGfx').classList.remove('sel');
}

function setGfx(q) {
  if (!GFX[q]) return;
  R.setQuality(q);
  save.gfx = q;
  persist();
  renderGfx();
  toast('⚙️ Qualidade gráfica: ' + GFX[q].toast);
  clearTimeout(gfxCloseTimer);
  gfxCloseTimer = setTimeout(closeGfx, 350);
}

// ---------------------------------------------------------------- help panel

let helpTimer = null;

function showHelp(on) {
  clearTimeout(helpTimer);
  $('#help').classList.toggle('hidden', !on);
  $('#btnHelp').classList.toggle('sel', on);
}

// The help button and the H key: closes the graphics panel and toggles the help.
function toggleHelp() {
  closeGfx();
  showHelp($('#help').classList.contains('hidden'));
}

// On the first entry into a room ever, the help shows for 12 seconds, once.
function helpFirstEntry() {
  if (save.seenHelp) return;
  save.seenHelp = 1;
  persist();
  closeGfx();
  showHelp(true);
  helpTimer = setTimeout(() => showHelp(false), 12000);
}

// ---------------------------------------------------------------- avatars in the world

const poseState = {};

// The voice level that moves a person's mouth: 0 while their microphone is off.
function voiceLevel(p) {
  const micLive = p === me ? micOn : !p.muted;
  if (!micLive || typeof level !== 'function') return 0;
  return level(p) || 0;
}

// Adds one person to the renderer: pose at tNow plus their phase (so idle motions of
// different people are out of step), a pulsing glow for glowing outfits, the face,
// the pad at a station and the pet.
function drawPerson(p, dt, phase) {
  const parts = p.parts;
  if (!parts) return;
  const seat = p.sit >= 0 ? W.seats[p.sit] : null;
  const s = poseState;
  s.x = p.x; s.y = p.y; s.z = p.z; s.ry = p.ry;
  s.walk = p.walk; s.moving = p.moving; s.speed = p.speed; s.lean = p.lean;
  s.seated = !!seat; s.seatKind = seat ? seat.kind : null;
  s.emote = p.emote; s.emoteT = p.emoteT; s.jumpY = p.jumpY;
  const pose = poseAvatar(s, tNow + phase, p.pose || (p.pose = newPose()));
  const emis = parts.glow ? 0.08 + 0.06 * Math.sin(3 * tNow) : 0;
  const o = emis ? { emis } : undefined;
  R.add(parts.leg, pose.legL, o);
  R.add(parts.leg, pose.legR, o);
  R.add(parts.torso, pose.torso, o);
  R.add(parts.arm, pose.armL, o);
  R.add(parts.arm, pose.armR, o);
  R.add(parts.head, pose.head, { emis, face: faceStep(p, dt, voiceLevel(p)), eye: rgb(parts.eye) });
  if (seat && seat.kind === 'station') {
    R.add(padMesh, Mat.chain(pose.root, Mat.T(0, 0.8, 0.36), Mat.RX(-0.6)));
  }
  if (parts.pet) {
    const pet = p.pet;
    const y = W.floorAt(pet.x, pet.z) + 0.12 * Math.abs(Math.sin(pet.hop));
    R.add(parts.pet, Mat.mul(Mat.T(pet.x, y, pet.z), Mat.RY(pet.ry), p.petM || (p.petM = new Float32Array(16))));
  }
}

// The pet trots to a spot 0.9 behind its owner and 0.55 to the side, jumps there when
// the owner is suddenly far away, and otherwise rests facing the owner's way.
function updatePet(p, dt) {
  const pet = p.pet;
  if (!pet) return;
  const sn = Math.sin(p.ry), cs = Math.cos(p.ry);
  const gx = p.x - 0.9 * sn + 0.55 * cs;
  const gz = p.z - 0.9 * cs - 0.55 * sn;
  const dx = gx - pet.x, dz = gz - pet.z;
  const d = Math.hypot(dx, dz);
  if (d > 8) {
    pet.x = gx;
    pet.z = gz;
  } else if (d > 0.25) {
    const step = Math.min(Math.min(3 * d, 7) * dt, d);
    pet.x += (dx / d) * step;
    pet.z += (dz / d) * step;
    pet.ry = lerpAng(pet.ry, Math.atan2(dx, dz), Math.min(1, 10 * dt));
    pet.hop += 14 * dt;
  } else {
    pet.ry = lerpAng(pet.ry, p.ry, Math.min(1, 3 * dt));
    pet.hop = 0;
  }
}

// Advances a playing emote and ends it after its length.
function tickEmote(p, dt) {
  if (!p.emote) return;
  p.emoteT += dt;
  if (p.emoteT > p.emoteDur) {
    p.emote = null;
    p.emoteT = 0;
  }
}

// ---------------------------------------------------------------- frame

const view = { eye: [0, 1.55, 0], target: [0, 1, 0], fov: 0.8 };
const frameLights = [];
let frameFailed = false;

// Before entering a room the camera orbits slowly in front of the local avatar, which
// looks around.
function entryCamera(dt) {
  loginOrbit += 0.12 * dt;
  me.ry = Math.PI + 0.4 * Math.sin(0.5 * tNow);
  view.target[0] = me.x; view.target[1] = 1.0; view.target[2] = me.z;
  view.eye[0] = me.x + 2.6 * Math.sin(loginOrbit) + 0.9;
  view.eye[1] = 1.55;
  view.eye[2] = me.z - 2.6 + 0.5 * Math.cos(loginOrbit);
  view.fov = 0.8;
}

// Keeps the eye 0.65 m inside the walls of the local person's room, and between
// 0.4 m and 0.25 m under its ceiling.
function clampEye(eye) {
  const r = W.roomAt(me.x, me.z);
  eye[0] = clamp(eye[0], r.x0 + 0.65, r.x1 - 0.65);
  eye[2] = clamp(eye[2], r.z0 + 0.65, r.z1 - 0.65);
  eye[1] = clamp(eye[1], 0.4, r.h - 0.25);
}

// The n world lights nearest (horizontally) to a point.
function nearestLights(p, n) {
  const d2 = (l) => (l.x - p[0]) ** 2 + (l.z - p[2]) ** 2;
  frameLights.length = 0;
  for (const l of W.lights) frameLights.push(l);
  frameLights.sort((a, b) => d2(a) - d2(b));
  frameLights.length = Math.min(n, frameLights.length);
  return frameLights;
}

function frame() {
  try {
    const now = performance.now();
    const dt = Math.min(0.05, Math.max(0, (now - tLast) / 1000));
    tLast = now;
    tNow = now / 1000;

    tickEmote(me, dt);
    updatePet(me, dt);
    for (const o of others.values()) {
      tickEmote(o, dt);
      updatePet(o, dt);
    }

    entryCamera(dt);
    clampEye(view.eye);
    blendZone(zoneAt(me.x, me.z), dt);
    R.lights = nearestLights(view.target, 8);

    R.add(W.mesh);
    R.add(W.ceilMesh, null, { cast: false });
    if (W.pedMesh) R.add(W.pedMesh);
    drawPerson(me, dt, 0);
    for (const o of others.values()) drawPerson(o, dt, 1.7 * (Number(o.id) || 0));
    for (const s of W.signs) R.addTex(s.quad, s.tex, s.model, { bright: s.bright, blend: s.blend });

    R.render(view.eye, view.target, view.fov, tNow);
  } catch (e) {
    // One report is enough; the loop keeps running.
    if (!frameFailed) {
      frameFailed = true;
      console.error('frame failed:', e);
    }
  }
  requestAnimationFrame(frame);
}

// ---------------------------------------------------------------- boot 6: wiring

// The page shell's own controls: coin chip, graphics panel and help panel.
function wireShell() {
  updateCoins(false);
  blendZone(zoneAt(me.x, me.z), 1); // the first frame already has the right mood
  $('#btnGfx').addEventListener('click', () => (gfxOpen() ? closeGfx() : openGfx()));
  for (const b of document.querySelectorAll('#gfxPanel .gOpt')) {
    b.addEventListener('click', () => setGfx(b.dataset.q));
  }
  // A press anywhere outside the panel and its button closes it.
  document.addEventListener('pointerdown', (e) => {
    if (gfxOpen() && !$('#gfxPanel').contains(e.target) && !$('#btnGfx').contains(e.target)) closeGfx();
  }, true);
  $('#btnHelp').addEventListener('click', toggleHelp);
}

wireShell();

// ---------------------------------------------------------------- boot 7: frame loop and automation handle

requestAnimationFrame(frame);

// Scripted control of the page (tests, demos). Later areas add their own members.
window.__darvo = {
  get me() { return me; },
  others,
  peers,
  W,
  save,
  keys,
  get myId() { return myId; },
  get connected() { return connected; },
  setYaw(y) { camYaw = y; },
  get yaw() { return camYaw; },
  get cam() {
    return { yaw: camYaw, pitch: camPitch, dist: camDist, distS: camDistS, fov: fovS, target: camT };
  },
  // Pitch and distance within the limits of the mouse controls.
  setCam(pitch, dist) {
    if (typeof pitch === 'number') camPitch = clamp(pitch, -0.15, 1.2);
    if (typeof dist === 'number') camDist = clamp(dist, 1.6, 13);
  },
};
