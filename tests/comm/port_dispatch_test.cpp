// The port operations against driver doubles: each operation reaches the
// selected driver and only it, the carrier is checked where it must be, and
// opening picks the driver from the configuration.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/com.h"
#include "console/local.h"
#include "doubles.h"
#include "door/door.h"
#include "pc/machine.h"
#include "support/fake_host.h"

namespace {

// Stands in for the BIOS keyboard at INT 16h. Only function 01h, the look without taking, is
// answered: the zero flag means no key, otherwise AX holds the key, which stays waiting.
struct Keyboard {
    bool waiting = false;
    uint16_t key = 0;
    static void int16(pc::Registers& r, void* context) {
        auto* self = static_cast<Keyboard*>(context);
        if (r.ah() != 0x01) return;
        r.zero = !self->waiting;
        if (self->waiting) r.ax() = self->key;
    }
};

// Gathers what is printed through INT 21h function 02h, one character in DL at a time; other
// functions do nothing.
struct DosConsole {
    std::string text;
    static void int21(pc::Registers& r, void* context) {
        if (r.ah() == 0x02) static_cast<DosConsole*>(context)->text += char(r.dl());
    }
};

struct Interface {
    ComInterface value;
    const char* prefix;
};

// Runs each test once per driver. The clock and system are declared before the machine because it
// is constructed from them.
struct PortDispatchTest : ::testing::TestWithParam<Interface> {
    fake::Clock clock;
    fake::System system;
    pc::Machine m{clock, system};
    Keyboard keyboard;
    DosConsole dos;

    void SetUp() override {
        pc::bind(&m);
        doubles::reset();
        pc::dos_set_vector(0x16, {&Keyboard::int16, &keyboard});
        pc::dos_set_vector(0x21, {&DosConsole::int21, &dos});
        // doubles::reset leaves com_selected alone, so each test sets it here.
        com_selected = GetParam().value;
    }
    // Names of the selected driver's functions: "%" stands for its prefix.
    std::vector<std::string> named(std::vector<std::string> calls) {
        // Only the first % of an entry is replaced; entries without one, such as door_exit, pass
        // unchanged.
        for (std::string& s : calls)
            if (size_t at = s.find('%'); at != std::string::npos) s.replace(at, 1, GetParam().prefix);
        return calls;
    }
    // Gives the code of the exit that ended the action, or -1 if the action returned normally.
    template <typename F>
    int exit_code_of(F&& action) {
        try {
            action();
        } catch (const fake::ExitCalled& e) {
            return e.code;
        }
        return -1;
    }
};

TEST_P(PortDispatchTest, EachOperationReachesTheSelectedDriver) {
    struct Case {
        const char* name;
        std::function<int()> action;
        std::vector<std::string> calls;
        int result;
    };
    // Sending and receiving check the carrier first, once per call: "ab" gives one check and two
    // sends, and an empty string still gives the check. Looking, purging and RTS go straight to
    // the driver. Operations with no result return 0 to fit the table.
    const std::vector<Case> cases = {
        {"putc", [] { com_putc('A'); return 0; }, {"%_carrier", "%_send 65"}, 0},
        {"puts", [] { com_puts("ab"); return 0; }, {"%_carrier", "%_send 97", "%_send 98"}, 0},
        {"puts empty", [] { com_puts(""); return 0; }, {"%_carrier"}, 0},
        {"getc", [] { return int(com_getc()); }, {"%_carrier", "%_receive"}, 'r'},
        {"rx_empty", [] { return com_rx_empty(); }, {"%_rx_empty"}, 0},
        {"peek", [] { return com_peek(); }, {"%_peek"}, 'p'},
        {"purge_input", [] { com_purge_input(); return 0; }, {"%_purge_input"}, 0},
        {"set_rts on", [] { com_set_rts(1); return 0; }, {"%_set_rts 1"}, 0},
        {"set_rts off", [] { com_set_rts(0); return 0; }, {"%_set_rts 0"}, 0},
        {"check_carrier", [] { com_check_carrier(); return 0; }, {"%_carrier"}, 0},
    };
    for (const Case& c : cases) {
        doubles::calls.clear();
        EXPECT_EQ(c.action(), c.result) << c.name;
        EXPECT_EQ(doubles::calls, named(c.calls)) << c.name;
    }
    doubles::calls.clear();
    com_purge_output();
    // The UART has no transmit buffer to purge.
    EXPECT_EQ(doubles::calls, GetParam().value == Standard ? std::vector<std::string>{}
                                                           : named({"%_purge_output"}));
}

TEST_P(PortDispatchTest, CarrierLossEndsTheDoorBeforeTheDriverIsUsed) {
    // The empty string is here because it must notice a lost carrier even with nothing to send.
    const std::vector<std::function<void()>> actions = {
        [] { com_putc('A'); }, [] { com_puts(""); }, [] { com_puts("abc"); }, [] { com_getc(); }};
    for (const auto& action : actions) {
        doubles::calls.clear();
        doubles::local_text.clear();
        // Differs from bbs_color, so finding 1Bh afterwards shows that the operation changed the
        // colour.
        local_attribute = 0x07;
        door_info.bbs_color = 0x1B;
        doubles::answers.carrier = 0;
        // -99 kept to one byte is 256 - 99 = 157.
        EXPECT_EQ(exit_code_of(action), 157);
        // No send or receive follows the check, so the driver is not used once the carrier is
        // gone.
        EXPECT_EQ(doubles::calls, named({"%_carrier", "door_exit -99"}));
        EXPECT_EQ(doubles::local_text, "\r\n\r\nLost Carrier!\r\n");
        EXPECT_EQ(local_attribute, 0x1B);
    }
}

TEST_P(PortDispatchTest, PeekGivesALocalKeyWithoutAskingTheDriver) {
    keyboard.waiting = true;
    // The low byte is the character (7Ah is z) and the high byte the scan code.
    keyboard.key = 0x2C7A;  // z
    EXPECT_EQ(com_peek(), 'z');
    // A low byte of 0 gives the same answer as no key at all, yet the driver is still not asked,
    // as the empty call list shows.
    keyboard.key = 0x4400;  // F10: no character
    EXPECT_EQ(com_peek(), 0);
    EXPECT_TRUE(doubles::calls.empty());
    doubles::answers.peek = 0;
    keyboard.waiting = false;
    EXPECT_EQ(com_peek(), 0);
    EXPECT_EQ(doubles::calls, named({"%_peek"}));
}

TEST_P(PortDispatchTest, OpenPortOpensTheConfiguredDriverThenSetsItUp) {
    // Starts from Standard so that the other two drivers must change the selection themselves.
    com_selected = Standard;
    door_config.com_interface = GetParam().value;
    door_config.com_irq = 5;
    door_config.com_base = 0x3E8;
    door_config.digi_address = 0xD000;
    door_config.digi_io_port = 0x320;
    door_config.digi_channel = 3;
    door_info.com_index = 2;
    door_info.dte_rate = 57600;
    // Indexed by the ComInterface value, so the rows must stay in the order Standard, DigiBoard,
    // Int14. The doubles note numbers in decimal: 3E8h is 1000, D000h is 53248 and 320h is 800.
    const std::vector<std::string> expected[] = {
        {"uart_open 2048 5 1000", "uart_set_line 0 8"},
        {"digi_open 53248 800 3 57600 0 8 1", "digi_purge_input", "digi_purge_output"},
        {"int14_open 3 57600 0 8 1", "int14_purge_input", "int14_purge_output"},
    };
    EXPECT_EQ(door_open_port(), 0);
    EXPECT_EQ(doubles::calls, expected[GetParam().value]);
    EXPECT_EQ(com_selected, GetParam().value);
    EXPECT_EQ(dos.text, "");

    // Any failure code of any driver: the message, exit 1, nothing set up.
    for (int failure : {1, 2, 3}) {
        doubles::calls.clear();
        dos.text.clear();
        doubles::answers.open_result = failure;
        EXPECT_EQ(exit_code_of([] { door_open_port(); }), 1);
        EXPECT_EQ(dos.text, "Cannot Open Communications Port!\r\n");
        // Stops the test here if a call is missing, as the next lines index both entries. A count
        // of two also shows that no line setup or purge followed the failed open.
        ASSERT_EQ(doubles::calls.size(), 2u);
        EXPECT_EQ(doubles::calls[0], expected[GetParam().value][0]);
        EXPECT_EQ(doubles::calls[1], "door_exit 1");
        // The successful open above left the tested driver selected, so for the other two this
        // shows a failure puts Standard back.
        EXPECT_EQ(com_selected, Standard);
    }
}

TEST_P(PortDispatchTest, LocalCallOpensNothing) {
    // Local mode wins over the configured driver: success is returned with no driver call and no
    // message.
    door_info.local_mode = 1;
    door_config.com_interface = GetParam().value;
    EXPECT_EQ(door_open_port(), 0);
    EXPECT_TRUE(doubles::calls.empty());
    EXPECT_EQ(dos.text, "");
}

// The prefix becomes the end of each test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Interfaces, PortDispatchTest,
                         ::testing::Values(Interface{Standard, "uart"}, Interface{DigiBoard, "digi"},
                                           Interface{Int14, "int14"}),
                         [](const auto& info) { return std::string(info.param.prefix); });

}  // namespace
