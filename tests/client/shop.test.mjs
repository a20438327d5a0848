// The skin shop in node with the whole page script booted: the displays on the shop
// slots, ownership, the prompt texts and the purchase rules with the saved record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootApp } from './lib/boot-app.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));

test('every item with a design gets a display, in catalogue order, on the first slots', () => {
  const { g, run } = bootApp();
  const items = plain(run('CATALOG.filter((it) => it.d !== null).map((it) => [it.id, it.cat])'));
  assert.equal(items.length, 49);
  const ds = plain(run('displays.map((d) => ({ id: d.item.id, kind: d.kind, top: d.top, x: d.x, z: d.z, phase: d.phase, look: d.look }))'));
  const slots = plain(run('W.shopSlots'));
  assert.deepEqual(ds.map((d) => d.id), items.map(([id]) => id));
  const kindOf = { roupa: 'body', costas: 'body', pet: 'pet', cabelo: 'head', chapeu: 'head', rosto: 'head' };
  const topOf = { body: 0.25, pet: 0.7, head: 1.0 };
  ds.forEach((d, i) => {
    assert.deepEqual([d.x, d.z], [slots[i].x, slots[i].z], d.id);
    assert.equal(d.kind, kindOf[items[i][1]], d.id);
    assert.equal(d.top, topOf[d.kind], d.id);
    assert.ok(Math.abs(d.phase - 0.7 * i) < 1e-9);
  });
  // The display look is the shop's base look with only the item's slot changed.
  const hat = ds.find((d) => d.id === 'c_coroa');
  assert.deepEqual(hat.look, { skin: '#e8d5c0', hairColor: '#3b2a20', outfit: 'r_azul', hair: 'h_curto', hat: 'c_coroa', face: 'f_nada', back: 'b_nada', pet: 'p_nada' });
  assert.ok(!ds.some((d) => ['c_nada', 'f_nada', 'b_nada', 'p_nada'].includes(d.id)), 'the "nothing" items get no display');
  // One 0.84 m square collider per pedestal, centred on it.
  const cols = plain(run('W.colliders'));
  for (const d of ds) {
    assert.ok(cols.some((c) => Math.abs(c.x0 - (d.x - 0.42)) < 1e-9 && Math.abs(c.x1 - (d.x + 0.42)) < 1e-9 &&
      Math.abs(c.z0 - (d.z - 0.42)) < 1e-9 && Math.abs(c.z1 - (d.z + 0.42)) < 1e-9), d.id);
  }
  // Items beyond the slots get none.
  assert.equal(g.displayList(slots.slice(0, 10)).length, 10);
});

test('owns: free items, bought items, and nothing else', () => {
  const { g } = bootApp({ stored: JSON.stringify({ owned: ['c_bone', 'nao_existe'] }) });
  assert.equal(g.owns('r_azul'), true, 'free');
  assert.equal(g.owns('h_franja'), true, 'free');
  assert.equal(g.owns('c_bone'), true, 'bought');
  assert.equal(g.owns('c_coroa'), false);
  assert.equal(g.owns('nao_existe'), false, 'not in the catalogue');
  assert.equal(g.owns('constructor'), false);
});

test('buying, wearing and taking off follow the coins and the saved record', () => {
  const { g, run, sent, ctx } = bootApp({ stored: JSON.stringify({ coins: 140 }) });
  const disp = (id) => run(`displays.find((d) => d.item.id === ${JSON.stringify(id)})`);
  const saved = () => JSON.parse(ctx.localStorage.getItem('darvo_save_v1'));
  const prompt = (id) => plain(g.shopPrompt(disp(id)));

  // Too few coins: a warning prompt, a toast, and nothing changes.
  assert.deepEqual(prompt('c_coroa'), ['E', 'Coroa Real: faltam 🪙 360', true]);
  sent.length = 0;
  g.useDisplay(disp('c_coroa'));
  assert.equal(run('save.coins'), 140);
  assert.deepEqual(plain(run('save.owned')), []);
  assert.deepEqual(sent, []);
  assert.match(ctx.document.getElementById('toast').children.at(-1).textContent, /^Faltam 🪙 360\. Passe na Loja de Tokens!$/);

  // Exactly the price: 0 coins left, owned, worn, saved, announced.
  assert.deepEqual(prompt('c_cartola'), ['E', 'Comprar Cartola por 🪙 140']);
  g.useDisplay(disp('c_cartola'));
  assert.equal(run('save.coins'), 0);
  assert.deepEqual(plain(run('save.owned')), ['c_cartola']);
  assert.equal(run('save.look.hat'), 'c_cartola');
  assert.equal(saved().coins, 0);
  assert.deepEqual(saved().owned, ['c_cartola']);
  assert.equal(saved().look.hat, 'c_cartola');
  assert.deepEqual(sent.map((m) => m.t).sort(), ['chat', 'look']);
  assert.equal(sent.find((m) => m.t === 'chat').text, 'comprou 🎩 Cartola na loja!');
  assert.equal(sent.find((m) => m.t === 'look').look.hat, 'c_cartola');
  assert.equal(run('me.parts.look.hat'), 'c_cartola', 'the own avatar is rebuilt');

  // Worn hat: taken off for free, "c_nada" restored.
  assert.deepEqual(prompt('c_cartola'), ['E', 'Tirar Cartola']);
  g.useDisplay(disp('c_cartola'));
  assert.equal(run('save.look.hat'), 'c_nada');
  assert.equal(run('save.coins'), 0);
  // Owned, not worn: put on for free.
  assert.deepEqual(prompt('c_cartola'), ['E', 'Vestir Cartola']);
  g.useDisplay(disp('c_cartola'));
  assert.equal(run('save.look.hat'), 'c_cartola');
  assert.equal(run('save.coins'), 0);

  // Free outfit: worn without a purchase; the outfit being worn stays on.
  assert.deepEqual(prompt('r_verde'), ['E', 'Vestir Básica Verde']);
  g.useDisplay(disp('r_verde'));
  assert.equal(run('save.look.outfit'), 'r_verde');
  assert.deepEqual(plain(run('save.owned')), ['c_cartola']);
  assert.deepEqual(prompt('r_verde'), ['E', 'Básica Verde ✓ (já está usando)']);
  sent.length = 0;
  g.useDisplay(disp('r_verde'));
  assert.equal(run('save.look.outfit'), 'r_verde');
  assert.deepEqual(sent, [], 'nothing happens');
});

test('trying on rebuilds the own avatar only when the item changes, and never saves it', () => {
  const { run } = bootApp();
  const d = plain(run('(() => { const d = displays.find((x) => x.item.id === "b_capa"); return { x: d.x, z: d.z }; })()'));
  run(`me.sit = -1; me.x = ${d.x + 0.5}; me.z = ${d.z};`);
  run('__builds = 0; { const b = buildAvatar; buildAvatar = (gl, l) => { __builds++; return b(gl, l); }; }');
  run('updatePreview(); updatePreview();');
  assert.equal(run('previewId'), 'b_capa');
  assert.equal(run('me.parts.look.back'), 'b_capa');
  assert.equal(run('save.look.back'), 'b_nada');
  assert.equal(run('__builds'), 1);
  run('me.x += 5; updatePreview();');
  assert.equal(run('previewId'), null);
  assert.equal(run('me.parts.look.back'), 'b_nada');
});
