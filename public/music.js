'use strict';
// music.js — the club's generated music (ClubMusic). This script is filled in later.
