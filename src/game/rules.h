// Helpers the game's commands share: who counts as an animal, and
// formatting into the game's message text.
#pragma once

#include "game/game.h"

constexpr int16_t k_rabid_dog = 2;
constexpr int16_t k_cockroach = 1;
constexpr int16_t k_item_poop = 1;
constexpr int16_t k_item_bullet = 2;
constexpr int16_t k_item_round = 3;
constexpr int16_t k_item_dollar = 4;

// Cockroaches and rabid dogs: no bribes, no body parts, poop thrown back.
inline bool is_animal(const Thug& thug) { return thug.kind == k_cockroach || thug.kind == k_rabid_dog; }

// Formats into `message` and returns it.
__attribute__((format(printf, 1, 2))) const char* format_message(const char* format, ...);
// Formats into `message` and shows it with door_print.
__attribute__((format(printf, 1, 2))) void print_format(const char* format, ...);
