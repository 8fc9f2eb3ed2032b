// Chat's checking side, shared by the robustness test and the fuzz target:
// a chat's line as it starts, the ranges its state keeps after every key,
// and the caller's cursor followed through what chat sends the caller.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "property.h"
#include "sysop/sysop.h"

namespace robustness::chat {

// As a chat starts.
inline void start_chat() {
    chat_active = 1;
    chat_wrap_column = 76;
    chat_column = 0;
    chat_word_len = 0;
    std::memset(chat_word, 0, sizeof chat_word);
}

// Names key i of a stream for the messages, spelled out only when a check
// fails.
inline auto key_name(size_t i, KeyCode key) {
    return [=] { return "key " + std::to_string(i) + " (" + std::to_string(key) + ")"; };
}

// chat_column 0..80, chat_word_len 0..90, the word ending inside its
// buffer. where() names the place.
template <class Where>
void check_state(const Where& where) {
    PROPERTY_CHECK(chat_column >= 0 && chat_column <= 80, where() + ": chat_column " + std::to_string(chat_column));
    PROPERTY_CHECK(chat_word_len >= 0 && chat_word_len <= 90, where() + ": chat_word_len " + std::to_string(chat_word_len));
    PROPERTY_CHECK(strnlen(chat_word, sizeof chat_word) < sizeof chat_word, where() + ": chat_word runs past its end");
}

// Where the caller's cursor stands, followed byte by byte through what chat
// sent the caller; it must never reach column 80, where the caller's
// terminal would wrap by itself.
class CallerColumn {
public:
    // Follows the bytes of sent that came since the last call.
    template <class Where>
    void follow(const std::string& sent, const Where& where) {
        for (; seen_ < sent.size(); ++seen_) {
            const char c = sent[seen_];
            if (c == '\r') {
                column_ = 0;
            } else if (c == '\b') {
                column_ = column_ > 0 ? column_ - 1 : 0;
            } else if (c != '\n') {
                ++column_;
                PROPERTY_CHECK(column_ < 80, where() + ": the caller's terminal wraps by itself");
            }
        }
    }
    int column() const { return column_; }

private:
    int column_ = 0;
    size_t seen_ = 0;
};

}  // namespace robustness::chat
