'use strict';
// arcade.js — the arcade console (Arcade) and its games. This script is filled in later.
