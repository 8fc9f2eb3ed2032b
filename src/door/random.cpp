// The door's one source of chance: a lagged subtractive generator (lags 55
// and 24, modulus 10^9) whose outputs pass through a 42-slot shuffle table,
// seeded from a text built from the date and the clock. The same seed text
// always gives the same game.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "door/door.h"
#include "pc/pc.h"

RandomState random_state;

namespace {

constexpr int32_t k_modulus = 1'000'000'000;
constexpr int k_ring_size = 55;
constexpr int k_ring_lag = 24;
constexpr int k_table_size = 97;  // ring 1..55, shuffle slots 56..97
constexpr int k_shuffle_first = 56;
constexpr int k_shuffle_slots = 42;
constexpr int k_seed_copies = 4;
constexpr int k_mix_rounds = 997;
constexpr int32_t k_seed_step = 997;
constexpr int32_t k_seed_scale = 8171717;

constexpr const char* k_day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* k_month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 32-bit arithmetic that wraps as the 16-bit machine's long does.
int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrap_mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

int32_t sub_mod(int32_t a, int32_t b) {
    int32_t v = wrap_sub(a, b);
    if (v < 0) v = wrap_add(v, k_modulus);
    return v;
}

const char* name_or_blank(const char* const* names, int count, int index) {
    return index >= 0 && index < count ? names[index] : "???";
}

}  // namespace

void door_random_seed_text(const char* seed_text) {
    // The text counts four times over, back to back; past its end the
    // characters count as 0.
    size_t len = std::strlen(seed_text);
    size_t total = len * k_seed_copies;
    int32_t* table = random_state.table;
    for (int i = 1; i <= k_table_size; ++i) {
        size_t at = size_t(i);
        int32_t c = at < total ? int32_t(int8_t(seed_text[at % len])) : 0;
        table[i] = wrap_add(wrap_mul(i, k_seed_step), wrap_mul(k_seed_scale, c));
    }
    int j = k_table_size;
    int k = 12;
    for (int round = 0; round < k_mix_rounds; ++round) {
        table[j] = sub_mod(table[j], table[k]);
        j = j > 1 ? j - 1 : k_table_size;
        k = k > 1 ? k - 1 : k_table_size;
    }
    random_state.a = k_ring_size;
    random_state.b = k_ring_lag;
    random_state.last = 77;
}

void door_random_seed() {
    int64_t now = pc::calendar_time();
    std::tm t = pc::local_time(now);
    std::snprintf(work_buffer, sizeof work_buffer,
                  "%lld%s %s %02d %02d:%02d:%02d %04d\n%02d:%02d%02d/%02d/%02d", static_cast<long long>(now),
                  name_or_blank(k_day_names, 7, t.tm_wday), name_or_blank(k_month_names, 12, t.tm_mon),
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900, t.tm_hour, t.tm_min,
                  t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
    door_random_seed_text(work_buffer);
}

int32_t door_random_next() {
    RandomState& s = random_state;
    int32_t v = sub_mod(s.table[s.a], s.table[s.b]);
    s.table[s.a] = v;
    s.a = s.a > 1 ? s.a - 1 : k_ring_size;
    s.b = s.b > 1 ? s.b - 1 : k_ring_size;
    int slot = k_shuffle_first + int(s.last % k_shuffle_slots);
    s.last = s.table[slot];
    s.table[slot] = v;
    return s.last;
}

int16_t door_random(int16_t lo, int16_t hi) {
    // An empty range has no number to give; it takes nothing from the generator.
    if (hi < lo) return lo;
    int32_t n = int32_t(hi) - int32_t(lo) + 1;
    int32_t r = door_random_next();
    return int16_t(lo + r % n);
}
