'use strict';
// Deployment settings of the client.
// Exports: OFFICIAL_SERVER, BRAND, TOKEN_PACKS.

// The official server's https address (no port). Empty: the main entry button connects to the
// server this page was loaded from.
const OFFICIAL_SERVER = '';

const BRAND = { name: 'NUVRA', nome: 'Nuvra', slogan: 'a nuvra da galera' };

// Coin packs of the token shop; the order matches the server's pack table, since a purchase
// sends the index.
const TOKEN_PACKS = [
  { tokens: 1200, bonus: 0, price: 'R$ 9,90', link: '' },
  { tokens: 2600, bonus: 200, price: 'R$ 19,90', link: '', tag: 'Mais vendido' },
  { tokens: 7000, bonus: 1000, price: 'R$ 49,90', link: '', tag: 'Melhor valor' },
  { tokens: 15000, bonus: 3000, price: 'R$ 99,90', link: '' },
];
