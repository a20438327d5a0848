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
 *   Skin shop (boot 4)        DISPLAY_BASE, displays, displayList, buildShop
 *   Avatars in the world      drawPerson, updatePet, tickEmote
 *   Connection and lobby      ROOM_INFO, roomInfo, wsUrl, httpBase, start, showLobby,
 *                             hideLobby, refreshLobby, renderLobby, enterFromLobby, connect,
 *                             loginError, send, resetRoom, onMsg, addOther, updateTag,
 *                             updateCount, enterRoom, respawn, addCoins, renderRooms,
 *                             switchRoom, toggleSide, lastRooms
 *   Chat and emotes           EMOTES, addChat, sysMsg, bubble, playEmote, floatIcon
 *   Movement and prompts      updateMe, collide, updateOther, sendMove, sendState, seats,
 *                             computePrompts, act, keyboard and mouse
 *   Shop in the room          owns, nearestDisplay, useDisplay, applyMyLook, updatePreview
 *   Camera and overlays       followCamera, camHit, placeTag, label, updateLabels, whereAmI
 *   Frame                     frame, entryCamera, nearestLights
 *   Boot 6: wiring            wireShell, wireEntry, wireChat, wireInput
 *   Boot 7                    frame loop start, automation handle window.__darvo
 *
 * Reads: engine.js (Renderer, Mat, rgb), avatar.js (fixLook, buildAvatar, disposeAvatar,
 *        buildController, poseAvatar, newPose, faceStep, HIP), config.js (BRAND),
 *        world.js (buildWorld); music.js and arcade.js only where they exist.
 *        Later areas are called only when present: initMedia, loadIce, Peer, setScreenInfo,
 *        closeViewer, openArcade, stopPlaylist, loadAds, onDevMsg, devOpen, devRender,
 *        onPixMsg, showUpdateBar, toggleMic, toggleCam, updateScreens.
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

// ---------------------------------------------------------------- skin shop

// Every catalogue item with a design stands on a marble pedestal in the shop, in
// catalogue order on the world's shop slots. Walking up to one tries the item on;
// E buys it with coins, puts it on or takes it off.

// The look every display avatar wears, with the displayed item put in its slot.
const DISPLAY_BASE = {
  skin: '#e8d5c0', hairColor: '#3b2a20', outfit: 'r_azul', hair: 'h_curto',
  hat: 'c_nada', face: 'f_nada', back: 'b_nada', pet: 'p_nada',
};
const SHOP_RING = { roupa: '#f472b6', cabelo: '#a78bfa', chapeu: '#facc15', rosto: '#22d3ee', costas: '#fb923c', pet: '#4ade80' };
const SHOP_KIND = { roupa: 'body', costas: 'body', pet: 'pet', cabelo: 'head', chapeu: 'head', rosto: 'head' };
// Pedestal top height by kind: a low plinth for whole avatars, columns for pets and heads.
const SHOP_TOP = { body: 0.25, pet: 0.7, head: 1.0 };
// Label height above the pedestal top by kind.
const SHOP_LABEL_Y = { body: 2.05, pet: 1.15, head: 0.85 };
const SHOP_REACH = 1.35; // try-on and prompt distance (m)
const SHOP_NEAR_X = -22; // displays are drawn while the person is within 14 m of this x
const SLOT_OF = {};
for (const c of CATS) SLOT_OF[c.id] = c.slot;

// displayList(slots) -> display records without meshes: one per item with a design, in
// catalogue order, on the slots in the same order (items beyond the slot count get none).
function displayList(slots) {
  const out = [];
  for (const it of CATALOG) {
    if (it.d === null || it.d === undefined) continue;
    const i = out.length;
    const s = slots[i];
    if (!s) break;
    const kind = SHOP_KIND[it.cat];
    const look = Object.assign({}, DISPLAY_BASE, { [SLOT_OF[it.cat]]: it.id });
    out.push({ item: it, slot: SLOT_OF[it.cat], kind, x: s.x, z: s.z, top: SHOP_TOP[kind], look, phase: 0.7 * i, parts: null, pose: null, m: null });
  }
  return out;
}

// Builds the pedestal mesh, one collider per pedestal and the display avatars.
function buildShop() {
  const g = new Geo();
  const MARBLE = { pat: PAT.marble, rough: 0.15 };
  for (const d of displayList(W.shopSlots)) {
    const { x, z, top } = d;
    const ring = { e: 2.5, rough: 0.3 };
    const col = SHOP_RING[d.item.cat];
    if (d.kind === 'body') {
      g.lathe(x, 0, z, [
        [0, 0, 0, -1], [0.52, 0, 0, -1], [0.52, 0.05], [0.5, 0.07], [0.5, top - 0.05], [0.52, top - 0.03], [0.52, top], [0, top, 0, 1],
      ], '#f4f1ec', Object.assign({ seg: 32 }, MARBLE));
      g.torus(x, top - 0.06, z, 0.49, 0.022, col, Object.assign({ seg: 32 }, ring));
    } else {
      g.lathe(x, 0, z, [
        [0, 0, 0, -1], [0.3, 0, 0, -1], [0.3, 0.06], [0.22, 0.14], [0.17, 0.5 * top], [0.2, top - 0.16], [0.27, top - 0.05], [0.27, top], [0, top, 0, 1],
      ], '#f4f1ec', Object.assign({ seg: 24 }, MARBLE));
      g.torus(x, top - 0.08, z, 0.262, 0.018, col, Object.assign({ seg: 24 }, ring));
      g.ellip(x, top + 0.012, z, 0.2, 0.018, 0.15, '#e7e0d8', { rough: 0.2, seg: 20 });
      if (d.kind === 'head') g.cyl(x, top, z, 0.06, 0.09, '#e7e0d8', { rough: 0.2, seg: 14 });
    }
    W.colliders.push({ x0: x - 0.42, x1: x + 0.42, z0: z - 0.42, z1: z + 0.42 });
    d.parts = buildAvatar(gl, d.look);
    d.pose = newPose();
    d.m = new Float32Array(16);
    displays.push(d);
  }
  W.pedMesh = g.build(gl);
  // The token counter's spinning gold coin: a metal disc with a glowing rim.
  const c = new Geo();
  c.cyl(0, -0.025, 0, 0.22, 0.05, '#eab308', { metal: 1, rough: 0.25, seg: 28 });
  c.torus(0, 0, 0, 0.215, 0.018, '#fde047', { e: 2.2, seg: 28 });
  coinMesh = c.build(gl);
}

const displays = [];
let coinMesh = null;
buildShop();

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

// ---------------------------------------------------------------- connection, lobby and rooms panel

// Display table of the fixed rooms: emoji, name, subtitle.
const ROOM_INFO = {
  'sala-01': ['🌃', 'Sala 01', 'Neon City'],
  'sala-02': ['🎮', 'Sala 02', 'Arena Gamer'],
  'sala-03': ['🍿', 'Sala 03', 'Cine Clube'],
  'sala-04': ['🎧', 'Sala 04', 'Lounge Chill'],
  'sala-05': ['⚽', 'Sala 05', 'Resenha do Fut'],
  'sala-06': ['🌙', 'Sala 06', 'Madrugada'],
};
const ROOM_CAP = 24;
const LOBBY_POLL_MS = 2000;
const LOBBY_FETCH_MS = 4000;
const CONNECT_WAIT_MS = 7000;
const RECONNECT_MS = 2500;
const NOT_FOUND = 'Não encontrei a sala nesse endereço. Confira o IP e se a sala está aberta.';
const NO_ROOMS = 'Não encontrei salas nesse endereço. Confira o IP e se a sala está aberta.';

let everConnected = false;
let reconnectTimer = null;
let lobbyAddr = '';
let lobbyTimer = null;
let lobbyBusy = false;
let lobbyLast = '';
let lobbyHold = 0; // until then a failed entry's reason stays on the lobby
let switching = false;
let switchTimer = null;
let lastRooms = [];

function roomInfo(id) {
  return ROOM_INFO[id] || ['✨', String(id), 'sala personalizada'];
}

// The official server's host name for the lobby subtitle; the page's own host when the
// setting is empty (the page then came from the official server itself).
function officialHost() {
  try {
    if (OFFICIAL_SERVER) return new URL(OFFICIAL_SERVER).hostname;
  } catch (e) {
    return OFFICIAL_SERVER;
  }
  return location.hostname;
}

// The address of the server this page came from, in a form wsUrl keeps as it is.
function ownAddress() {
  if (location.protocol === 'https:') return location.origin;
  if (location.protocol !== 'http:') return '';
  return location.host + (location.port ? '' : ':80');
}

// "1.2.3.4" → "ws://1.2.3.4:3000"; "https://x.com/a" → "wss://x.com". Always the path "/".
function wsUrl(address) {
  let a = String(address ?? '');
  const secure = /^(https|wss):\/\//.test(a);
  a = a.replace(/^(https?|wss?):\/\//, '');
  const slash = a.indexOf('/');
  if (slash >= 0) a = a.slice(0, slash);
  if (secure) return 'wss://' + a;
  if (!/:\d+$/.test(a)) a += ':3000';
  return 'ws://' + a;
}

function httpBase(address) {
  return wsUrl(address).replace(/^ws/, 'http');
}

function setMsg(el, text, err) {
  el.textContent = text;
  el.classList.toggle('err', !!err);
}

function send(m) {
  if (ws && ws.readyState === 1) ws.send(JSON.stringify(m));
}

// ---- entry card

function showHostBox() {
  $('#hostBox').classList.remove('hidden');
}

// Asks the page's own server whether it is this computer's launcher.
async function detectLauncher() {
  let info = null;
  try {
    const r = await fetch('/api/info', { cache: 'no-store' });
    if (r.ok) info = await r.json();
  } catch (e) {
    info = null;
  }
  const field = $('#inServer');
  if (!info || info.launcher !== true) {
    field.value = save.server || location.host;
    return;
  }
  API = {
    launcher: true,
    host: async () => ({ port: info.port, ips: Array.isArray(info.ips) ? info.ips : [] }),
    openExternal: (url) => fetch('/api/open?url=' + encodeURIComponent(url)).catch(() => {}),
  };
  showHostBox();
  const v = field.value.trim();
  if (!v || v === location.host) field.value = save.server && !/^(localhost|127\.)/.test(save.server) ? save.server : '';
  // The launcher ends itself when its page stops pinging.
  const ping = () => fetch('/api/ping', { cache: 'no-store' }).catch(() => {});
  ping();
  setInterval(ping, 3000);
  for (const ms of [0, 8000, 30000]) setTimeout(checkUpdate, ms);
}

async function checkUpdate() {
  try {
    const r = await fetch('/api/info', { cache: 'no-store' });
    const j = await r.json();
    if (j && j.update && typeof showUpdateBar === 'function') showUpdateBar(j.update);
  } catch (e) {
    // no launcher answer: nothing to offer
  }
}

async function start(host, friend) {
  const msg = $('#loginMsg');
  const name = $('#inName').value.trim();
  if (!name) {
    setMsg(msg, 'Escolha um apelido 🙂');
    return;
  }
  let address = friend ? $('#inServer').value.trim() : OFFICIAL_SERVER || ownAddress();
  if (host) {
    if (!API || typeof API.host !== 'function') return;
    setMsg(msg, 'Abrindo a sala no seu PC…');
    try {
      const r = await API.host(3000);
      address = 'localhost:' + r.port;
      save.hostIps = (r.ips || []).map((ip) => ip + ':' + r.port);
    } catch (e) {
      setMsg(msg, 'Não consegui abrir a sala: ' + ((e && e.message) || e), true);
      return;
    }
  } else {
    if (!address) {
      setMsg(msg, 'Digite o endereço da sala do seu amigo (IP:porta).', true);
      return;
    }
    if (friend) save.server = address;
    save.hostIps = null;
  }
  save.name = name;
  me.name = name;
  persist();
  setMsg(msg, '');
  showLobby(address, host, !host && !friend);
}

// ---- lobby

function showLobby(address, host, official) {
  lobbyAddr = address;
  lobbyBusy = false;
  $('#loginCard').classList.add('hidden');
  $('#lobbyCard').classList.remove('hidden');
  $('#lobbySub').textContent = host
    ? 'Sua sala, aberta neste PC'
    : official ? 'Nuvra oficial • ' + officialHost() : 'Servidor: ' + address.replace(/^https?:\/\//, '');
  setMsg($('#lobbyMsg'), 'Procurando salas…');
  $('#lobbyRooms').innerHTML = '';
  $('#lobbyTotal').textContent = '';
  lobbyLast = '';
  startPolling();
}

function hideLobby() {
  stopPolling();
  $('#lobbyCard').classList.add('hidden');
  $('#loginCard').classList.remove('hidden');
}

function startPolling() {
  clearInterval(lobbyTimer);
  lobbyTimer = setInterval(refreshLobby, LOBBY_POLL_MS);
  refreshLobby();
}

function stopPolling() {
  clearInterval(lobbyTimer);
  lobbyTimer = null;
}

async function refreshLobby() {
  if (lobbyBusy) return;
  const addr = lobbyAddr;
  const stale = () => lobbyBusy || !lobbyTimer || addr !== lobbyAddr;
  const ctl = new AbortController();
  const t = setTimeout(() => ctl.abort(), LOBBY_FETCH_MS);
  let rooms;
  try {
    const r = await fetch(httpBase(addr) + '/api/rooms', { cache: 'no-store', signal: ctl.signal });
    if (!r.ok) throw new Error('status ' + r.status);
    const j = await r.json();
    rooms = j && Array.isArray(j.rooms) ? j.rooms : [];
  } catch (e) {
    clearTimeout(t);
    if (stale()) return;
    const box = $('#lobbyMsg');
    // Rewritten only when it changes, so the button stays put between polls.
    if (Date.now() < lobbyHold || (box.firstChild && box.firstChild.nodeValue === NO_ROOMS)) return;
    setMsg(box, NO_ROOMS, true);
    if (!$('#lobbyRooms').querySelector('.lbRoom')) {
      const b = document.createElement('button');
      b.className = 'big';
      b.textContent = 'Entrar mesmo assim';
      b.addEventListener('click', () => enterFromLobby('sala-01'));
      box.appendChild(b);
    }
    return;
  }
  clearTimeout(t);
  if (stale()) return;
  renderLobby(rooms);
  if (Date.now() > lobbyHold) setMsg($('#lobbyMsg'), '');
}

// Markup of one lobby room button (pure: also used by the unit tests).
function lobbyRoomHtml(r, lastRoom) {
  const id = String(r && r.id);
  const [ico, nm, sub] = roomInfo(id);
  const people = Array.isArray(r && r.people) ? r.people : [];
  const n = people.length;
  const full = n >= ROOM_CAP;
  const pills = n
    ? people.slice(0, 6).map((p) => `<span${p.live ? ' class="live"' : ''}>${p.live ? '📺 ' : ''}${esc(p.name)}</span>`).join('') +
      (n > 6 ? `<em>+${n - 6}</em>` : '')
    : '<em>ninguém ainda — seja o primeiro!</em>';
  return `<button class="lbRoom${id === lastRoom ? ' last' : ''}${full ? ' full' : ''}" data-id="${esc(id)}"${full ? ' disabled' : ''}>` +
    `<div class="lbHead"><span class="lbEmoji">${ico}</span><span><div class="lbName">${esc(nm)}</div><div class="lbDesc">${esc(sub)}</div></span></div>` +
    `<div class="lbCount${n ? ' on' : ''}">${n ? n + ' online' : 'vazia'}</div>` +
    `<div class="lbPeople">${pills}</div>` +
    `<div class="lbGo">${full ? 'Sala cheia' : 'Entrar →'}</div></button>`;
}

function lobbyTotalText(list) {
  let total = 0;
  for (const r of list) total += Array.isArray(r && r.people) ? r.people.length : 0;
  return total ? `● ${total} online agora` : 'ninguém online ainda';
}

function renderLobby(list) {
  const json = JSON.stringify(list);
  const box = $('#lobbyRooms');
  if (json === lobbyLast && box.querySelector('.lbRoom')) return;
  lobbyLast = json;
  box.innerHTML = list.map((r) => lobbyRoomHtml(r, save.room)).join('');
  for (const b of box.querySelectorAll('.lbRoom')) {
    if (!b.disabled) b.addEventListener('click', () => enterFromLobby(b.dataset.id));
  }
  $('#lobbyTotal').textContent = lobbyTotalText(list);
}

async function enterFromLobby(id) {
  if (lobbyBusy) return;
  lobbyBusy = true;
  stopPolling();
  setMsg($('#lobbyMsg'), 'Entrando na ' + roomInfo(id)[1] + '… ligando o microfone');
  save.room = id;
  persist();
  try {
    if (typeof initMedia === 'function') await initMedia();
  } catch (e) {
    // no microphone: the room works without voice
  }
  serverAddr = lobbyAddr;
  roomName = id;
  connect();
}

// ---- connection

function connect() {
  clearTimeout(reconnectTimer);
  reconnectTimer = null;
  if (typeof loadIce === 'function') {
    try {
      loadIce(serverAddr);
    } catch (e) {
      // default ICE servers
    }
  }
  let sock;
  try {
    sock = new WebSocket(wsUrl(serverAddr));
  } catch (e) {
    loginError('Endereço inválido.');
    return;
  }
  ws = sock;
  // Per connection: whether a "welcome" came, the last server error, whether we gave up.
  sock.welcomed = false;
  sock.lastError = '';
  sock.gaveUp = false;
  const timer = setTimeout(() => {
    if (everConnected) return;
    sock.gaveUp = true;
    try {
      sock.close();
    } catch (e) {
      // already closing
    }
    loginError(NOT_FOUND);
  }, CONNECT_WAIT_MS);
  sock.onopen = () => {
    clearTimeout(timer);
    sock.send(JSON.stringify({ t: 'hello', name: me.name, look: save.look, room: roomName, x: me.x, z: me.z, cid: clientId() }));
  };
  sock.onmessage = (e) => {
    if (ws !== sock) return;
    let m;
    try {
      m = JSON.parse(e.data);
    } catch (err) {
      return;
    }
    if (!m || typeof m !== 'object' || Array.isArray(m) || typeof m.t !== 'string') return;
    if (m.t === 'welcome') sock.welcomed = true;
    if (m.t === 'error') sock.lastError = String(m.msg ?? '');
    try {
      onMsg(m);
    } catch (err) {
      console.error('message failed:', m.t, err);
    }
  };
  sock.onerror = () => {};
  sock.onclose = () => {
    clearTimeout(timer);
    if (ws === sock) ws = null;
    if (!sock.welcomed) {
      // Refused, or closed before a "welcome" (a full room): back to the lobby with
      // the reason. A failed reconnection is not retried.
      if (!everConnected && !sock.gaveUp) loginError(sock.lastError || NOT_FOUND);
      return;
    }
    connected = false;
    resetRoom();
    sysMsg('Conexão perdida… tentando voltar.');
    clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(connect, RECONNECT_MS);
  };
}

function loginError(text) {
  setMsg($('#loginMsg'), text, true);
  if ($('#lobbyCard').classList.contains('hidden')) return;
  setMsg($('#lobbyMsg'), text, true);
  lobbyHold = Date.now() + 6000;
  lobbyBusy = false;
  lobbyLast = '';
  if (!lobbyTimer) startPolling();
}

function removeOther(o) {
  disposeAvatar(o.parts);
  o.parts = null;
  if (o.el) o.el.remove();
  o.el = null;
  clearTimeout(o.bubbleT);
}

function closePeer(id) {
  const peer = peers.get(id);
  if (!peer) return;
  try {
    peer.close();
  } catch (e) {
    // already closed
  }
  peers.delete(id);
}

function makePeer(id) {
  if (typeof Peer !== 'function' || peers.has(id)) return;
  try {
    peers.set(id, new Peer(id));
  } catch (e) {
    // no media connection to this person
  }
}

function resetRoom() {
  for (const id of [...peers.keys()]) closePeer(id);
  for (const o of others.values()) removeOther(o);
  others.clear();
  if (typeof setScreenInfo === 'function') for (const s of W.screens) setScreenInfo(s.id, null);
  if (typeof stopPlaylist === 'function') stopPlaylist();
  if (myShare) {
    if (!myShare.custom && myShare.stream) for (const t of myShare.stream.getTracks()) t.stop();
    myShare = null;
  }
}

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

function onMsg(m) {
  switch (m.t) {
    case 'welcome': {
      const again = everConnected;
      if (again) {
        resetRoom();
        respawn();
      }
      connected = true;
      everConnected = true;
      myId = String(m.id);
      if (typeof m.room === 'string') roomName = m.room;
      if (!again) {
        enterRoom();
        if (typeof loadAds === 'function') setTimeout(loadAds, 1000);
      } else {
        const [ico, nm, sub] = roomInfo(roomName);
        const t = `${ico} Você entrou na ${nm} · ${sub}`;
        sysMsg(t);
        toast(t);
        save.room = roomName;
        persist();
      }
      switching = false;
      clearTimeout(switchTimer);
      $('#fade').classList.remove('on');
      renderRooms(m.rooms);
      whereLast = '';
      for (const u of Array.isArray(m.users) ? m.users : []) addOther(u);
      if (typeof setScreenInfo === 'function' && m.screens && typeof m.screens === 'object') {
        for (const [k, v] of Object.entries(m.screens)) setScreenInfo(k, v);
      }
      sendState();
      updateCount();
      break;
    }
    case 'join':
      if (!m.user || typeof m.user !== 'object') break;
      addOther(m.user);
      sysMsg(`${m.user.name} chegou na nuvra 👋`);
      updateCount();
      break;
    case 'leave': {
      const id = String(m.id);
      const o = others.get(id);
      if (!o) break;
      sysMsg(m.to ? `${o.name} foi para a ${roomInfo(m.to)[1]} 🚪` : `${o.name} saiu.`);
      removeOther(o);
      others.delete(id);
      closePeer(id);
      updateCount();
      break;
    }
    case 'move': {
      const o = others.get(String(m.id));
      if (!o) break;
      o.tx = num(m.x, o.tx);
      o.ty = num(m.y, o.ty);
      o.tz = num(m.z, o.tz);
      o.try = num(m.ry, o.try);
      o.netMoving = !!m.moving;
      o.run = !!m.run;
      const sit = Number.isInteger(m.sit) ? m.sit : -1;
      if (sit !== o.sit) {
        o.sit = sit;
        if (sit >= 0) {
          o.x = o.tx;
          o.y = o.ty;
          o.z = o.tz;
          o.ry = o.try;
        }
      }
      break;
    }
    case 'state': {
      const o = others.get(String(m.id));
      if (!o) break;
      o.muted = !!m.muted;
      o.cam = !!m.cam;
      updateTag(o);
      break;
    }
    case 'look': {
      const o = others.get(String(m.id));
      if (o) setLook(o, m.look);
      break;
    }
    case 'chat': {
      addChat(m.name, m.text);
      const p = String(m.id) === myId ? me : others.get(String(m.id));
      if (p) bubble(p, String(m.text ?? ''));
      break;
    }
    case 'emote': {
      const p = String(m.id) === myId ? me : others.get(String(m.id));
      if (p) playEmote(p, m.e, false);
      break;
    }
    case 'signal': {
      const from = String(m.from);
      if (!peers.has(from) && others.has(from)) makePeer(from);
      const peer = peers.get(from);
      if (peer && typeof peer.onSignal === 'function') peer.onSignal(m.data);
      break;
    }
    case 'screen':
      if (typeof setScreenInfo === 'function') setScreenInfo(m.screen, m.info);
      break;
    case 'rooms':
      renderRooms(m.rooms);
      break;
    case 'ads':
      if (typeof loadAds === 'function') {
        Promise.resolve(loadAds()).then(() => {
          if (typeof devRender === 'function' && !$('#devPanel').classList.contains('hidden')) devRender();
        }, () => {});
      }
      break;
    case 'admin-ok': case 'admin-err': case 'admin-info': case 'admin-pix': case 'coins': case 'coins-ack':
      if (typeof onDevMsg === 'function') onDevMsg(m);
      break;
    case 'pix-info': case 'pix-err': case 'pix-qr': case 'pix-ok':
      if (typeof onPixMsg === 'function') onPixMsg(m);
      break;
    case 'error':
      toast('⚠️ ' + String(m.msg ?? ''));
      break;
    default:
      break;
  }
}

// A tag: video holder, balloon holder and name, in the tag layer.
function makeTag(hideName) {
  const el = document.createElement('div');
  el.className = 'tag';
  el.style.display = 'none';
  el.innerHTML = '<div class="vidHold"></div><div class="bubbles"></div><div class="nm"></div>';
  if (hideName) el.querySelector('.nm').style.display = 'none';
  $('#tags').appendChild(el);
  return el;
}

function addOther(u) {
  if (!u || typeof u !== 'object') return;
  const id = String(u.id);
  if (others.has(id) || id === myId) return;
  const o = makePlayer({
    id,
    name: String(u.name ?? ''),
    x: num(u.x, 0), y: num(u.y, 0), z: num(u.z, 0), ry: num(u.ry, 0),
    look: u.look,
    sit: Number.isInteger(u.sit) ? u.sit : -1,
    muted: !!u.muted,
    cam: !!u.cam,
  });
  o.tx = o.x; o.ty = o.y; o.tz = o.z; o.try = o.ry;
  o.netMoving = false;
  setLook(o, o.look);
  o.el = makeTag(false);
  others.set(id, o);
  updateTag(o);
  makePeer(id);
}

function updateTag(p) {
  if (!p.el) return;
  p.el.querySelector('.nm').innerHTML = (p.muted ? '🔇 ' : '') + esc(p.name);
}

function updateCount() {
  const n = others.size + 1;
  $('#countTxt').textContent = n + (n === 1 ? ' (só você)' : ' na sala');
}

function copyAddress() {
  const addr = (Array.isArray(save.hostIps) && save.hostIps[0]) || serverAddr;
  const fail = () => toast('Endereço: ' + addr);
  try {
    navigator.clipboard.writeText(addr).then(() => toast('📋 Endereço copiado: ' + addr), fail);
  } catch (e) {
    fail();
  }
}

// Stands the local person near the spawn point, facing into the hall.
function placeAtSpawn() {
  me.sit = -1;
  me.x = W.spawn.x + (Math.random() * 2 - 1) * 1.5;
  me.z = W.spawn.z + (Math.random() * 2 - 1) * 0.5;
  me.y = 0;
  me.ry = Math.PI;
  me.vx = me.vz = me.vy = me.jumpY = me.speed = 0;
  me.moving = false;
  camYaw = Math.PI;
  camT = null;
}

function enterRoom() {
  $('#login').classList.add('hidden');
  $('#hud').classList.remove('hidden');
  stopPolling();
  placeAtSpawn();
  me.el = makeTag(true);
  sysMsg(`Bem-vindo(a) à ${BRAND.nome}, ${me.name}! Aperte H para ver os comandos.`);
  if (Array.isArray(save.hostIps) && save.hostIps.length) {
    sysMsg('Sua sala está aberta! Amigos entram com: ' + save.hostIps.join('  ou  '));
  }
  helpFirstEntry();
}

function respawn() {
  placeAtSpawn();
  if (previewId) {
    previewId = null;
    setLook(me, save.look);
  }
}

function addCoins(n, text) {
  save.coins = Math.max(0, Math.floor(save.coins + (Number(n) || 0)));
  persist();
  updateCoins(true);
  if (text) toast(text);
}

// ---- rooms panel

// Markup of one rooms-panel entry (pure: also used by the unit tests).
function roomEntryHtml(r, cur, selfId) {
  const id = String(r && r.id);
  const [ico, nm, sub] = roomInfo(id);
  const people = Array.isArray(r && r.people) ? r.people : [];
  const n = people.length;
  const isCur = id === cur;
  const lines = people.slice(0, 8).map((p) =>
    `<div class="pp${String(p.id) === selfId ? ' me' : ''}">${esc(p.name)}${String(p.id) === selfId ? ' (você)' : ''}` +
    `${p.muted ? ' 🔇' : ''}${p.live ? ' <span class="liv">AO VIVO</span>' : ''}</div>`).join('');
  return `<div class="room${isCur ? ' cur' : ''}" data-id="${esc(id)}">` +
    `<div class="rTop"><div class="rIco">${ico}</div><div class="rName"><b>${esc(nm)}</b><small>${esc(sub)}</small></div>` +
    `<div class="rCount${n ? '' : ' zero'}">${n ? n + (n === 1 ? ' pessoa' : ' pessoas') : 'vazia'}</div></div>` +
    (n ? `<div class="rPeople">${lines}${n > 8 ? `<div class="pp">+${n - 8}</div>` : ''}</div>` : '') +
    (isCur ? '<div class="rHere">● VOCÊ ESTÁ AQUI</div>' : '') + '</div>';
}

function renderRooms(list) {
  if (!Array.isArray(list)) return;
  lastRooms = list;
  const box = $('#roomList');
  box.innerHTML = list.map((r) => roomEntryHtml(r, roomName, myId)).join('');
  for (const el of box.querySelectorAll('.room')) {
    if (!el.classList.contains('cur')) el.addEventListener('click', () => switchRoom(el.dataset.id));
  }
}

function switchRoom(id) {
  if (!connected || switching || id === roomName) return;
  switching = true;
  $('#fade').classList.add('on');
  if (viewing && typeof closeViewer === 'function') closeViewer();
  setTimeout(() => send({ t: 'switch', room: id }), 250);
  clearTimeout(switchTimer);
  switchTimer = setTimeout(() => {
    switching = false;
    $('#fade').classList.remove('on');
  }, 4000);
}

function toggleSide() {
  const closed = !$('#side').classList.contains('closed');
  $('#side').classList.toggle('closed', closed);
  $('#sideOpen').classList.toggle('hidden', !closed);
  save.sideClosed = closed;
  persist();
}

function wireEntry() {
  $('#inName').value = save.name;
  $('#inServer').value = save.server;
  setTimeout(() => $('#inName').focus(), 100);
  if (API) showHostBox();
  else if (/^https?:$/.test(location.protocol)) detectLauncher();
  $('#btnJoin').addEventListener('click', () => start(false, false));
  $('#btnFriend').addEventListener('click', () => start(false, true));
  $('#btnHost').addEventListener('click', () => start(true, false));
  $('#inName').addEventListener('keydown', (e) => { if (e.key === 'Enter') start(false, false); });
  $('#inServer').addEventListener('keydown', (e) => { if (e.key === 'Enter') start(false, true); });
  $('#lobbyBack').addEventListener('click', () => { if (!lobbyBusy) hideLobby(); });
  $('#roomChip').addEventListener('click', copyAddress);
  $('#sideToggle').addEventListener('click', toggleSide);
  $('#sideOpen').addEventListener('click', toggleSide);
  if (save.sideClosed) {
    $('#side').classList.add('closed');
    $('#sideOpen').classList.remove('hidden');
  }
}

// ---------------------------------------------------------------- chat, balloons and emotes

// Emotes by number key: name sent on the wire and icon. wave, laugh, clap and dance
// move the body; love and fire only float their icon.
const EMOTES = {
  1: { name: 'wave', icon: '👋' },
  2: { name: 'laugh', icon: '😂' },
  3: { name: 'clap', icon: '👏' },
  4: { name: 'dance', icon: '💃' },
  5: { name: 'love', icon: '❤️' },
  6: { name: 'fire', icon: '🔥' },
};
const EMOTE_BY_NAME = {};
for (const k of Object.keys(EMOTES)) EMOTE_BY_NAME[EMOTES[k].name] = EMOTES[k];
const BODY_EMOTES = new Set(['wave', 'laugh', 'clap', 'dance']);
const CHAT_LINES = 9;

// Appends a line to the log; the oldest go beyond 9 lines; each fades after 14 seconds.
function pushMsg(el) {
  const log = $('#chatLog');
  log.appendChild(el);
  while (log.children.length > CHAT_LINES) log.firstElementChild.remove();
  setTimeout(() => el.classList.add('old'), 14000);
}

function addChat(name, text) {
  const el = document.createElement('div');
  el.innerHTML = `<b>${esc(name)}:</b> ${esc(text)}`;
  pushMsg(el);
}

function sysMsg(text) {
  const el = document.createElement('div');
  el.className = 'sys';
  el.textContent = text;
  pushMsg(el);
}

// clipBalloon(text): over 90 characters, the first 88 and "…".
function clipBalloon(text) {
  const cps = Array.from(String(text));
  return cps.length > 90 ? cps.slice(0, 88).join('') + '…' : cps.join('');
}

function bubble(p, text) {
  if (!p || !p.el) return;
  const holder = p.el.querySelector('.bubbles');
  holder.textContent = '';
  const b = document.createElement('div');
  b.className = 'bubble';
  b.textContent = clipBalloon(text);
  holder.appendChild(b);
  clearTimeout(p.bubbleT);
  p.bubbleT = setTimeout(() => b.remove(), 6000);
}

function playEmote(p, name, announce) {
  const E = EMOTE_BY_NAME[name];
  if (!p || !E) return;
  p.emote = BODY_EMOTES.has(name) ? name : null;
  p.emoteT = 0;
  p.emoteDur = name === 'dance' ? 6 : 2.6;
  floatIcon(p, E.icon);
  if (announce) send({ t: 'emote', e: name });
}

const FLOAT_P = [0, 0, 0];

function floatIcon(p, icon) {
  FLOAT_P[0] = p.x;
  FLOAT_P[1] = p.y + (p.jumpY || 0) + 2.3;
  FLOAT_P[2] = p.z;
  const s = R.project(FLOAT_P);
  if (!s) return;
  const el = document.createElement('div');
  el.className = 'floatIcon';
  el.textContent = icon;
  el.style.left = s.x + 'px';
  el.style.top = s.y - 34 + 'px';
  $('#tags').appendChild(el);
  setTimeout(() => el.remove(), 2000);
}

function wireChat() {
  const input = $('#chatIn');
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      const text = input.value.trim();
      input.value = '';
      input.blur();
      if (text === '/dev') {
        if (typeof devOpen === 'function') devOpen();
      } else if (text) {
        send({ t: 'chat', text });
      }
    } else if (e.key === 'Escape') {
      input.blur();
    }
  });
  input.addEventListener('keyup', (e) => e.stopPropagation());
}

// ---------------------------------------------------------------- movement, seats and prompts

const BODY_R = 0.3;
const WALK_SPEED = 3.3;
const RUN_SPEED = 6.0;
const STEP_UP = 0.32;
const JUMP_SPEED = 5;
const GRAVITY = 14;
const SEND_EVERY_MS = 66;
const RESEND_MS = 1000;
const SEAT_REACH = 1.25;
const COL_OUT = [0, 0];

let lastMoveSig = '';
let lastMoveAt = -1e9;
let promptSig = '';
let dragging = null;

// True while the focus is in a text field, so keys type instead of walking.
function typing() {
  const a = document.activeElement;
  return !!a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.tagName === 'SELECT' || a.isContentEditable);
}

function updateMe(dt) {
  const p = me;
  if (p.sit >= 0) {
    p.moving = false;
    p.speed = 0;
    p.vx = p.vz = 0;
    p.lean = 0;
    return;
  }
  let f = 0, s = 0;
  if (!typing() && !viewing) {
    if (keys.has('w') || keys.has('arrowup')) f += 1;
    if (keys.has('s') || keys.has('arrowdown')) f -= 1;
    if (keys.has('a') || keys.has('arrowleft')) s -= 1;
    if (keys.has('d') || keys.has('arrowright')) s += 1;
  }
  p.run = keys.has('shift');
  let tvx = 0, tvz = 0, input = false;
  const auto = window.__autoMove;
  if (Array.isArray(auto) && auto.length >= 2) {
    p.run = !!auto[2];
    const sp = p.run ? RUN_SPEED : WALK_SPEED;
    tvx = (Number(auto[0]) || 0) * sp;
    tvz = (Number(auto[1]) || 0) * sp;
    input = true;
  } else if (f || s) {
    const sp = p.run ? RUN_SPEED : WALK_SPEED;
    const len = Math.hypot(f, s);
    const sy = Math.sin(camYaw), cy = Math.cos(camYaw);
    tvx = ((-sy * f + cy * s) / len) * sp;
    tvz = ((-cy * f - sy * s) / len) * sp;
    input = true;
  }
  const k = 1 - Math.exp(-(input ? 9 : 12) * dt);
  p.vx += (tvx - p.vx) * k;
  p.vz += (tvz - p.vz) * k;
  if (Math.hypot(p.vx, p.vz) > 0.05) {
    const lim = STEP_UP + p.jumpY;
    const here = W.floorAt(p.x, p.z);
    let nx = p.x + p.vx * dt;
    if (W.floorAt(nx, p.z) - here > lim) {
      nx = p.x;
      p.vx = 0;
    }
    let nz = p.z + p.vz * dt;
    if (W.floorAt(nx, nz) - here > lim) {
      nz = p.z;
      p.vz = 0;
    }
    const c = collide(nx, nz);
    p.x = c[0];
    p.z = c[1];
    if (input) p.ry = lerpAng(p.ry, Math.atan2(p.vx, p.vz), Math.min(1, 12 * dt));
    p.ry = Math.atan2(Math.sin(p.ry), Math.cos(p.ry));
  }
  p.speed = Math.hypot(p.vx, p.vz);
  if (p.speed > 0.6 && p.emote) p.emote = null;
  p.moving = p.speed > 0.35;
  p.walk += 2.7 * p.speed * dt;
  p.lean += ((input ? Math.min(0.14, 0.022 * p.speed) : 0) - p.lean) * Math.min(1, 8 * dt);
  p.vy -= GRAVITY * dt;
  p.jumpY += p.vy * dt;
  if (p.jumpY <= 0) {
    p.jumpY = 0;
    p.vy = 0;
  }
  p.y += (W.floorAt(p.x, p.z) - p.y) * Math.min(1, 14 * dt);
}

// Pushes a point of the floor plane out of every collider, in list order; answers a
// shared [x, z] (copy it before the next call).
function collide(x, z) {
  for (const c of W.colliders) {
    const qx = x < c.x0 ? c.x0 : x > c.x1 ? c.x1 : x;
    const qz = z < c.z0 ? c.z0 : z > c.z1 ? c.z1 : z;
    const dx = x - qx, dz = z - qz;
    const d2 = dx * dx + dz * dz;
    if (d2 >= BODY_R * BODY_R) continue;
    const d = Math.sqrt(d2);
    if (d >= 1e-4) {
      x = qx + (dx / d) * BODY_R;
      z = qz + (dz / d) * BODY_R;
      continue;
    }
    // Inside: out through the nearest side (x0, x1, z0, z1; the first wins a tie).
    const m0 = x - (c.x0 - BODY_R), m1 = c.x1 + BODY_R - x, m2 = z - (c.z0 - BODY_R), m3 = c.z1 + BODY_R - z;
    const best = Math.min(m0, m1, m2, m3);
    if (best === m0) x = c.x0 - BODY_R;
    else if (best === m1) x = c.x1 + BODY_R;
    else if (best === m2) z = c.z0 - BODY_R;
    else z = c.z1 + BODY_R;
  }
  COL_OUT[0] = x;
  COL_OUT[1] = z;
  return COL_OUT;
}

function updateOther(o, dt) {
  if (o.sit >= 0) {
    o.x = o.tx; o.y = o.ty; o.z = o.tz; o.ry = o.try;
    o.moving = false;
    o.speed = 0;
    return;
  }
  const k = Math.min(1, 10 * dt);
  if (Math.hypot(o.tx - o.x, o.tz - o.z) > 6) {
    o.x = o.tx; o.y = o.ty; o.z = o.tz;
  }
  o.x += (o.tx - o.x) * k;
  o.z += (o.tz - o.z) * k;
  o.y += (o.ty - o.y) * k;
  o.ry = lerpAng(o.ry, o.try, k);
  o.moving = o.netMoving || Math.hypot(o.tx - o.x, o.tz - o.z) > 0.05;
  o.speed = o.run ? RUN_SPEED : WALK_SPEED;
  o.lean += ((o.moving ? (o.run ? 0.13 : 0.07) : 0) - o.lean) * Math.min(1, 8 * dt);
  if (o.moving) {
    o.walk += 2.6 * o.speed * dt;
    o.emote = null;
  }
}

// At most one "move" per 66 ms while changing, and one a second while still.
function sendMove(force) {
  const r2 = (v) => Math.round(v * 100) / 100;
  const r3 = (v) => Math.round(v * 1000) / 1000;
  const sig = `${r2(me.x)},${r2(me.z)},${r2(me.y)},${r2(me.ry)},${me.moving ? 1 : 0},${me.sit}`;
  const now = performance.now();
  if (!force) {
    if (sig === lastMoveSig && now - lastMoveAt < RESEND_MS) return;
    if (now - lastMoveAt < SEND_EVERY_MS) return;
  }
  lastMoveSig = sig;
  lastMoveAt = now;
  send({ t: 'move', x: r3(me.x), y: r3(me.y), z: r3(me.z), ry: r3(me.ry), moving: me.moving, run: !!me.run, sit: me.sit });
}

function sendState() {
  send({ t: 'state', muted: !micOn, cam: camOn });
}

// ---- seats

function seatTaken(i) {
  for (const o of others.values()) if (o.sit === i) return o;
  return null;
}

function nearestSeat() {
  let best = -1, bd = SEAT_REACH;
  W.seats.forEach((s, i) => {
    const d = Math.hypot(s.x - me.x, s.z - me.z);
    if (d < bd && !seatTaken(i)) {
      bd = d;
      best = i;
    }
  });
  return best;
}

// The claim on a screen (owner, streamId, label) when the screens are there.
function screenClaim(id) {
  if (typeof screens !== 'object' || !screens || !id) return null;
  const s = screens[id];
  return (s && s.info) || null;
}

function sitDown(i, quiet) {
  const s = W.seats[i];
  if (!s) return;
  me.sit = i;
  me.x = s.x;
  me.z = s.z;
  me.y = s.y - HIP;
  me.ry = s.ry;
  me.jumpY = me.vy = me.vx = me.vz = 0;
  const station = s.kind === 'station';
  camYaw = s.ry + Math.PI;
  camPitch = station ? 0.7 : s.screen ? 0.55 : 0.3;
  if (station) camDist = 2.0;
  else if (s.screen) camDist = 3.1;
  sendMove(true);
  if (station && String(s.screen || '').startsWith('arc')) {
    if (typeof openArcade === 'function') openArcade(s.screen);
  } else if (!quiet && station && !screenClaim(s.screen)) {
    toast('🎮 Aperte T para transmitir seu jogo nesta TV');
  }
}

function standUp() {
  const s = W.seats[me.sit];
  me.sit = -1;
  if (s) {
    me.x = s.x + s.stand[0];
    me.z = s.z + s.stand[1];
    me.y = W.floorAt(me.x, me.z);
  }
  sendMove(true);
}

// ---- areas

function inCinema(p) {
  return p.x > -14 && p.x < 14 && p.z < 3.8;
}

function onDanceFloor() {
  return Math.abs(me.x - W.club.x) <= 3.1 && Math.abs(me.z - W.club.z) <= 3.1;
}

function nearestPad() {
  for (const c of W.colorPads) if (Math.abs(c.x - me.x) <= 0.45 && Math.abs(c.z - me.z) <= 0.45) return c;
  return null;
}

function nearInteract(type) {
  for (const it of W.interact) if (it.type === type && Math.hypot(it.x - me.x, it.z - me.z) < it.r) return it;
  return null;
}

// ---- prompts

// promptList() -> [[key, text, warn, live], ...] for where the person stands now.
function promptList() {
  const list = [];
  if (me.sit >= 0) {
    list.push(['E', 'Levantar']);
  } else {
    const d = nearestDisplay();
    const pad = d ? null : nearestPad();
    if (d) list.push(shopPrompt(d));
    else if (pad) list.push(['E', pad.kind === 'skin' ? 'Usar este tom de pele' : 'Pintar o cabelo com esta cor']);
    else {
      const i = nearestSeat();
      if (i >= 0) list.push(['E', seatPrompt(W.seats[i])]);
    }
    if (onDanceFloor()) list.push(['4', 'Dançar 💃']);
  }
  return list;
}

function seatPrompt(s) {
  if (s.kind === 'dj') return screenClaim(s.screen) ? 'Sentar (cabine ocupada)' : 'Assumir a cabine do DJ 🎧';
  if (s.kind === 'station') {
    if (screenClaim(s.screen)) return 'Sentar (ocupado)';
    return String(s.screen || '').startsWith('arc') ? 'Jogar fliperama (30 jogos) 🕹️' : 'Sentar para jogar nesta TV';
  }
  return s.kind === 'bench' ? 'Sentar para assistir' : 'Sentar';
}

function computePrompts() {
  const list = promptList();
  const sig = JSON.stringify(list);
  if (sig === promptSig) return;
  promptSig = sig;
  const box = $('#prompts');
  box.innerHTML = list.map(([k, t, warn, live]) =>
    `<div class="prompt${warn ? ' warn' : ''}${live ? ' live' : ''}" data-k="${k}"><span class="key">${k}</span><span>${esc(t)}</span></div>`).join('');
  for (const el of box.querySelectorAll('.prompt')) el.addEventListener('click', () => act(el.dataset.k.toLowerCase()));
}

function act(key) {
  if (!connected) return;
  if (key === 'e') {
    if (me.sit >= 0) return standUp();
    const d = nearestDisplay();
    if (d) return useDisplay(d);
    const pad = nearestPad();
    if (pad) {
      save.look[pad.kind] = pad.color;
      applyMyLook();
      toast(pad.kind === 'skin' ? '🎨 Tom de pele trocado!' : '💇 Cabelo pintado!');
      return;
    }
    const i = nearestSeat();
    if (i >= 0) sitDown(i, false);
  } else if (key === '4') {
    playEmote(me, 'dance', true);
  }
}

// ---- keyboard and mouse

function onKeyDown(e) {
  if (!connected || typing()) return;
  const k = String(e.key || '').toLowerCase();
  if (viewing && (k === 'escape' || k === 'f')) {
    if (typeof closeViewer === 'function') closeViewer();
    return;
  }
  if (k === 'escape' && gfxOpen()) {
    closeGfx();
    return;
  }
  keys.add(k);
  if (k === ' ') {
    e.preventDefault();
    if (me.sit < 0 && me.jumpY <= 0.001) me.vy = JUMP_SPEED;
    return;
  }
  if (k === 'tab') {
    e.preventDefault();
    if (!e.repeat) toggleSide();
    return;
  }
  if (k === 'enter') {
    e.preventDefault();
    $('#chatIn').focus();
    return;
  }
  if (e.repeat) return;
  if (k === 'e' || k === 't' || k === 'f') act(k);
  else if (k === 'm') { if (typeof toggleMic === 'function') toggleMic(); }
  else if (k === 'c') { if (typeof toggleCam === 'function') toggleCam(); }
  else if (k === 'h') toggleHelp();
  else if (EMOTES[k]) playEmote(me, EMOTES[k].name, true);
}

function wireInput() {
  addEventListener('keydown', onKeyDown);
  addEventListener('keyup', (e) => keys.delete(String(e.key || '').toLowerCase()));
  addEventListener('blur', () => keys.clear());
  const cv = $('#gl');
  cv.addEventListener('pointerdown', (e) => {
    dragging = { x: e.clientX, y: e.clientY };
    cv.classList.add('drag');
    if (typing()) document.activeElement.blur();
  });
  addEventListener('pointermove', (e) => {
    if (!dragging) return;
    camYaw -= (e.clientX - dragging.x) * 0.006;
    camPitch = clamp(camPitch + (e.clientY - dragging.y) * 0.004, -0.15, 1.2);
    dragging.x = e.clientX;
    dragging.y = e.clientY;
  });
  addEventListener('pointerup', () => {
    dragging = null;
    cv.classList.remove('drag');
  });
  cv.addEventListener('wheel', (e) => {
    e.preventDefault();
    camDist = clamp(camDist * (e.deltaY > 0 ? 1.12 : 0.89), 1.6, 13);
  }, { passive: false });
  cv.addEventListener('contextmenu', (e) => e.preventDefault());
}

// ---------------------------------------------------------------- skin shop: try-on, purchases, drawing

function owns(id) {
  const it = ITEM[id];
  return !!it && (it.price === 0 || save.owned.includes(id));
}

function nearestDisplay() {
  let best = null, bd = SHOP_REACH;
  for (const d of displays) {
    const dist = Math.hypot(d.x - me.x, d.z - me.z);
    if (dist < bd) {
      bd = dist;
      best = d;
    }
  }
  return best;
}

const worn = (d) => save.look[d.slot] === d.item.id;
const keepsOn = (d) => d.slot === 'outfit' || d.slot === 'hair';

function shopPrompt(d) {
  const it = d.item;
  if (owns(it.id)) {
    if (worn(d)) return ['E', keepsOn(d) ? it.name + ' ✓ (já está usando)' : 'Tirar ' + it.name];
    return ['E', 'Vestir ' + it.name];
  }
  if (save.coins >= it.price) return ['E', 'Comprar ' + it.name + ' por 🪙 ' + it.price];
  return ['E', it.name + ': faltam 🪙 ' + (it.price - save.coins), true];
}

function useDisplay(d) {
  const it = d.item;
  if (!owns(it.id)) {
    if (save.coins < it.price) {
      toast('Faltam 🪙 ' + (it.price - save.coins) + '. Passe na Loja de Tokens!');
      return;
    }
    save.coins -= it.price;
    if (!save.owned.includes(it.id)) save.owned.push(it.id);
    updateCoins(true);
    save.look[d.slot] = it.id;
    applyMyLook();
    toast('✨ Você comprou ' + it.icon + ' ' + it.name + '!');
    floatIcon(me, '✨');
    setTimeout(() => floatIcon(me, it.icon), 300);
    send({ t: 'chat', text: 'comprou ' + it.icon + ' ' + it.name + ' na loja!' });
    return;
  }
  if (worn(d)) {
    if (keepsOn(d)) return;
    save.look[d.slot] = DEFAULT_LOOK[d.slot];
    applyMyLook();
    toast('Tirou ' + it.name);
    return;
  }
  save.look[d.slot] = it.id;
  applyMyLook();
  toast('Vestiu ' + it.icon + ' ' + it.name);
}

// Normalises, saves, rebuilds and announces the saved look.
function applyMyLook() {
  save.look = fixLook(save.look);
  persist();
  previewId = null;
  setLook(me, save.look);
  send({ t: 'look', look: save.look });
}

// Standing near a display tries its item on locally; the avatar is rebuilt only when
// the item tried on changes.
function updatePreview() {
  const d = me.sit < 0 ? nearestDisplay() : null;
  const id = d ? d.item.id : null;
  if (id === previewId) return;
  previewId = id;
  setLook(me, d ? Object.assign({}, save.look, { [d.slot]: id }) : save.look);
}

const COIN_M = new Float32Array(16);

function drawShop(camRoom) {
  if (camRoom === 'loja' && coinMesh) {
    const m = Mat.chain(Mat.T(-15.5, 2.15 + 0.05 * Math.sin(2 * tNow), 3.0), Mat.RY(1.6 * tNow), Mat.RX(Math.PI / 2));
    COIN_M.set(m);
    R.add(coinMesh, COIN_M);
  }
  if (Math.abs(me.x - SHOP_NEAR_X) > 14) return;
  for (const d of displays) {
    const a = 0.8 * tNow + d.phase;
    const parts = d.parts;
    if (d.kind === 'head') {
      Mat.mul(Mat.T(d.x, d.top + 0.08, d.z), Mat.RY(a), d.m);
      R.add(parts.head, d.m, { eye: rgb(parts.eye) });
    } else if (d.kind === 'pet') {
      if (parts.pet) R.add(parts.pet, Mat.chain(Mat.T(d.x, d.top, d.z), Mat.RY(a), Mat.S(1.5, 1.5, 1.5)));
    } else {
      const s = poseState;
      s.x = d.x; s.y = d.top; s.z = d.z; s.ry = a;
      s.walk = 0; s.moving = false; s.speed = 0; s.lean = 0;
      s.seated = false; s.seatKind = null; s.emote = null; s.emoteT = 0; s.jumpY = 0;
      const pose = poseAvatar(s, tNow + d.phase, d.pose);
      const o = parts.glow ? { emis: 0.08 + 0.06 * Math.sin(3 * tNow) } : undefined;
      R.add(parts.leg, pose.legL, o);
      R.add(parts.leg, pose.legR, o);
      R.add(parts.torso, pose.torso, o);
      R.add(parts.arm, pose.armL, o);
      R.add(parts.arm, pose.armR, o);
      R.add(parts.head, pose.head, { emis: o ? o.emis : 0, eye: rgb(parts.eye) });
    }
  }
}

const LABEL_P = [0, 0, 0];
const nearDisplays = [];

// Labels over the four displays nearest to the person within 3.4 m, in the shop.
function shopLabels(camRoom) {
  if (camRoom !== 'loja') return;
  nearDisplays.length = 0;
  for (const d of displays) {
    const dist = Math.hypot(d.x - me.x, d.z - me.z);
    if (dist < 3.4) nearDisplays.push([dist, d]);
  }
  nearDisplays.sort((a, b) => a[0] - b[0]);
  for (let i = 0; i < Math.min(4, nearDisplays.length); i++) {
    const d = nearDisplays[i][1], it = d.item;
    const mine = owns(it.id);
    const state = worn(d) ? '✓ usando' : mine ? '✓ seu' : '🪙 ' + it.price;
    LABEL_P[0] = d.x; LABEL_P[1] = d.top + SHOP_LABEL_Y[d.kind]; LABEL_P[2] = d.z;
    label('it' + it.id, `${it.icon} ${esc(it.name)}<br><small>${state}</small>`, R.project(LABEL_P), mine ? 'owned' : '');
  }
}

// ---------------------------------------------------------------- camera and overlays

const TALL_HATS = new Set(['c_cartola', 'c_cowboy', 'c_coroa', 'c_aureola', 'c_capacete']);
const TAG_P = [0, 0, 0];
const CAM_DIR = [0, 0, 0];
const labels = new Map();
let labelPass = 0;
let whereLast = '';

function followCamera(dt) {
  const seat = me.sit >= 0 ? W.seats[me.sit] : null;
  let tx = me.x, ty = me.y + 0.4 * me.jumpY + (seat ? 1.25 : 1.42), tz = me.z;
  let focus = null;
  if (seat && seat.screen) focus = W.screens.find((s) => s.id === seat.screen);
  else if (seat && seat.area === 'cinema') focus = W.screens.find((s) => s.id === 'telao');
  if (focus) {
    const dx = focus.x - tx, dy = focus.y - ty, dz = focus.z - tz;
    const d = Math.hypot(dx, dy, dz);
    const f = focus.crt ? 0.85 : d > 0 ? Math.min(1.6, 0.3 * d) / d : 0;
    tx += dx * f; ty += dy * f; tz += dz * f;
  }
  if (!camT) {
    camT = [tx, ty, tz];
  } else {
    const k = 1 - Math.exp(-9 * dt);
    camT[0] += (tx - camT[0]) * k;
    camT[1] += (ty - camT[1]) * k;
    camT[2] += (tz - camT[2]) * k;
  }
  const cp = Math.cos(camPitch);
  CAM_DIR[0] = Math.sin(camYaw) * cp;
  CAM_DIR[1] = Math.sin(camPitch);
  CAM_DIR[2] = Math.cos(camYaw) * cp;
  let allowed = camDist;
  if (!seat) {
    for (let i = 2; i <= 28; i++) {
      const dd = (i / 28) * camDist;
      if (camHit(camT[0] + CAM_DIR[0] * dd, camT[1] + CAM_DIR[1] * dd, camT[2] + CAM_DIR[2] * dd)) {
        allowed = Math.max(0.9, dd - 0.3);
        break;
      }
    }
  }
  camDistS += (camDist - camDistS) * (1 - Math.exp(-3 * dt));
  if (camDistS > allowed) camDistS = allowed;
  for (let i = 0; i < 3; i++) {
    view.target[i] = camT[i];
    view.eye[i] = camT[i] + CAM_DIR[i] * camDistS;
  }
  fovS += ((me.run && me.moving ? 1.04 : 0.95) - fovS) * (1 - Math.exp(-4 * dt));
  view.fov = fovS;
}

// Whether a camera point is inside furniture (walls, the larger boxes, are left to the
// room clamp).
function camHit(x, y, z) {
  for (const c of W.colliders) {
    if (c.x1 - c.x0 > 3.2 || c.z1 - c.z0 > 3.2) continue;
    if (x > c.x0 - 0.15 && x < c.x1 + 0.15 && z > c.z0 - 0.15 && z < c.z1 + 0.15 && y < W.floorAt(x, z) + 1.25) return true;
  }
  return false;
}

function placeTag(p, camRoom, showVideo, peer) {
  const el = p.el;
  if (!el) return;
  const lk = p.look || DEFAULT_LOOK;
  const allowance = TALL_HATS.has(lk.hat) || lk.hair === 'h_afro' || lk.hair === 'h_espetado' ? 0.3 : 0.05;
  TAG_P[0] = p.x;
  TAG_P[1] = p.y + p.jumpY + HEAD_TOP + 0.08 + allowance;
  TAG_P[2] = p.z;
  const s = R.project(TAG_P);
  let vis = !!s && s.x > -100 && s.y > -100 && s.x < innerWidth + 100 && s.y < innerHeight + 100;
  if (vis && p !== me) {
    const d = Math.hypot(p.x - me.x, p.z - me.z);
    vis = d <= 30 && (W.roomAt(p.x, p.z).name === camRoom || d <= 3);
  }
  if (!vis) {
    if (p.tagOn !== false) {
      el.style.display = 'none';
      p.tagOn = false;
    }
    return;
  }
  if (!p.tagOn) {
    el.style.display = '';
    p.tagOn = true;
  }
  const sc = clamp(7 / s.d, 0.55, 1.15);
  el.style.transform = `translate(${s.x.toFixed(1)}px,${s.y.toFixed(1)}px) translate(-50%,-100%) scale(${sc.toFixed(3)})`;
  const talk = voiceLevel(p) > 0.035;
  if (talk !== !!p.tagTalk) {
    p.tagTalk = talk;
    el.classList.toggle('talk', talk);
  }
  const video = peer && peer.video;
  const hold = el.firstElementChild;
  if (video) {
    const want = showVideo && Math.hypot(p.x - me.x, p.z - me.z) < 7.5;
    if (want && video.parentNode !== hold) {
      hold.appendChild(video);
      video.play().catch(() => {});
    } else if (!want && video.parentNode === hold) {
      video.remove();
    }
  }
}

// Shows, moves or hides one overlay label; a missing position hides it.
function label(key, html, pos, cls) {
  let L = labels.get(key);
  if (!pos) {
    if (L && L.on) {
      L.el.style.display = 'none';
      L.on = false;
    }
    return;
  }
  if (!L) {
    const el = document.createElement('div');
    $('#tags').appendChild(el);
    L = { el, html: null, cls: null, on: true, pass: 0 };
    labels.set(key, L);
  }
  const c = 'slabel' + (cls ? ' ' + cls : '');
  if (L.cls !== c) L.el.className = L.cls = c;
  if (L.html !== html) L.el.innerHTML = L.html = html;
  if (!L.on) {
    L.el.style.display = '';
    L.on = true;
  }
  L.pass = labelPass;
  L.el.style.transform = `translate(${pos.x.toFixed(1)}px,${pos.y.toFixed(1)}px) translate(-50%,-100%)`;
}

// Labels of this frame; those not shown again this frame are hidden.
function updateLabels(camRoom) {
  labelPass++;
  shopLabels(camRoom);
  for (const L of labels.values()) {
    if (L.on && L.pass !== labelPass) {
      L.el.style.display = 'none';
      L.on = false;
    }
  }
}

function whereAmI() {
  const room = W.roomAt(me.x, me.z).name;
  if (room === 'vip') return '🎮 Sala VIP — Fliperama';
  if (room === 'loja') return '🛍️ Loja de Skins';
  if (room === 'balada') return '🪩 Balada';
  return inCinema(me) ? '🎬 Cinema' : '🛋️ Lounge';
}

function updateWhere() {
  const t = roomInfo(roomName)[1] + ' · ' + whereAmI();
  if (t === whereLast) return;
  whereLast = t;
  $('#whereChip').textContent = t;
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

    if (connected) {
      updateMe(dt);
      updatePreview();
      sendMove(false);
      for (const o of others.values()) updateOther(o, dt);
    }
    tickEmote(me, dt);
    updatePet(me, dt);
    for (const o of others.values()) {
      tickEmote(o, dt);
      updatePet(o, dt);
    }

    if (connected) followCamera(dt);
    else entryCamera(dt);
    clampEye(view.eye);
    const camRoom = W.roomAt(me.x, me.z).name;
    blendZone(zoneAt(me.x, me.z), dt);
    R.lights = nearestLights(view.target, 8);
    if (typeof updateScreens === 'function') updateScreens(camRoom);

    R.add(W.mesh);
    R.add(W.ceilMesh, null, { cast: false });
    if (W.pedMesh) R.add(W.pedMesh);
    drawShop(camRoom);
    drawPerson(me, dt, 0);
    for (const o of others.values()) drawPerson(o, dt, 1.7 * (Number(o.id) || 0));
    for (const s of W.signs) R.addTex(s.quad, s.tex, s.model, { bright: s.bright, blend: s.blend });

    R.render(view.eye, view.target, view.fov, tNow);

    if (connected) {
      placeTag(me, camRoom, false, null);
      for (const o of others.values()) placeTag(o, camRoom, o.cam, peers.get(o.id));
      updateLabels(camRoom);
      computePrompts();
      updateWhere();
    }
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
wireEntry();
wireChat();
wireInput();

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
  displays,
  act,
  sitDown,
  standUp,
  switchRoom,
  get roomName() { return roomName; },
  playEmote(name) { playEmote(me, name, true); },
  sendMove() { sendMove(true); },
};
