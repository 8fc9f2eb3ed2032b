// The game's side of the scoreboard: what a finished game scores, and the
// board as the caller asks for it.
#include <cstdint>

#include "door/door.h"
#include "game/game.h"
#include "game/rules.h"

namespace {

constexpr const char* k_score_file = "ROAMNIK.DAT";
constexpr const char* k_board_title = "Top 10 Roamnik of New York City";

}  // namespace

void record_score() {
    if (game.over != 0) {
        game.score = uint32_t(int32_t(game.kill_points));
    } else {
        // The loop has set strength x 10 + kill points; poops left cost a
        // point each, down to nothing, and the rest of the kit adds.
        int32_t score = int32_t(game.score) - game.items[k_item_poop];
        if (score < 0) score = 0;
        score += int32_t(game.items[k_item_round]) * 100 + int32_t(game.items[k_item_bullet]) * 50 +
                 int32_t(game.items[k_item_dollar]) * 3 + game.items[5] + game.items[6] + game.items[7] +
                 game.strength;
        game.score = uint32_t(score);
    }
    score_add(k_score_file, game.score);
}

void show_scoreboard() {
    if (score_show(k_score_file, k_board_title) != 1) return;
    door_newline(1);
    door_color(k_bright_white);
    door_message("No Roamnik has made it to Times Square yet!", 0, 1);
}
