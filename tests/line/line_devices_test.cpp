// The caller's line under each device model, as the drivers use them: a
// key costs one read of the host however often the driver looks at its
// port meanwhile (the line's buffer answers), and the key arrives.
#include <climits>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "host/line/fd_line.h"
#include "host/linux_clock.h"
#include "line_test_support.h"
#include "pc/int14_driver.h"
#include "pc/machine.h"
#include "pc/multiport.h"
#include "pc/uart16550.h"
#include "support/fake_host.h"

namespace {

using namespace line_test;

struct Notes : host::ReadyNotes {
    bool ready = false;
    bool take_ready(int) override { return std::exchange(ready, false); }
};

// One of the driver's looks at its port: carrier, status, and the byte when
// one waits (-1 otherwise).
using Look = std::function<int()>;

struct Device {
    const char* name;
    std::function<Look(pc::Machine&, pc::Line&, std::shared_ptr<void>&)> attach;
};

const Device k_devices[] = {
    {"16550",
     [](pc::Machine& m, pc::Line& line, std::shared_ptr<void>& keep) -> Look {
         keep = pc::attach_uart16550(m, line, 0x3F8, 4);
         m.out(0x3F8 + pc::Uart16550::k_mcr, pc::Uart16550::k_mcr_dtr | pc::Uart16550::k_mcr_rts);
         return [&m] {
             m.in(0x3F8 + pc::Uart16550::k_msr);
             if (!(m.in(0x3F8 + pc::Uart16550::k_lsr) & pc::Uart16550::k_lsr_dr)) return -1;
             return int(m.in(0x3F8 + pc::Uart16550::k_rbr));
         };
     }},
    {"INT 14h",
     [](pc::Machine& m, pc::Line& line, std::shared_ptr<void>& keep) -> Look {
         keep = std::make_shared<pc::Int14Driver>(m, line, 0);
         return [&m] {
             pc::Registers r;
             r.dx() = 0;
             r.ah() = pc::Int14Driver::k_fn_status;
             m.interrupt(pc::Int14Driver::k_interrupt, r);
             r.ah() = pc::Int14Driver::k_fn_receive;
             m.interrupt(pc::Int14Driver::k_interrupt, r);
             return (r.ah() & pc::Int14Driver::k_status_timeout) ? -1 : int(r.al());
         };
     }},
    {"multiport",
     [](pc::Machine& m, pc::Line& line, std::shared_ptr<void>& keep) -> Look {
         pc::MultiportAdapter::Options o;
         o.split_writes = false;
         auto card = std::make_shared<pc::MultiportAdapter>(m, line, o);
         keep = card;
         uint16_t rec = card->record(0);
         return [&m, o, rec] {
             using A = pc::MultiportAdapter;
             m.in(o.io_port);  // the bank check, which runs the card's processor
             m.read8(o.segment, uint16_t(rec + A::k_modem_status));
             uint16_t at = m.read16(o.segment, uint16_t(rec + A::k_rx_read));
             if (at == m.read16(o.segment, uint16_t(rec + A::k_rx_write))) return -1;
             int byte = m.read8(o.segment, at);
             at = uint16_t(at + 2);
             if (at >= m.read16(o.segment, uint16_t(rec + A::k_rx_end)))
                 at = m.read16(o.segment, uint16_t(rec + A::k_rx_start));
             m.write16(o.segment, uint16_t(rec + A::k_rx_read), at);
             return byte;
         };
     }},
};

TEST(LineUnderDevices, AKeyCostsOneReadHoweverOftenTheDriverLooks) {
    for (const Device& d : k_devices) {
        SCOPED_TRACE(d.name);
        auto [ours, peer] = socket_pair();
        std::string error;
        auto line = host::FdLine::open_descriptor(ours.get(), error);
        ASSERT_NE(line, nullptr) << error;
        Notes notes;
        line->follow_waits(notes);
        line->set_look_interval_ms(INT_MAX);
        fake::Clock clock;
        fake::System system;
        pc::Machine machine(clock, system);
        std::shared_ptr<void> device;
        Look look = d.attach(machine, *line, device);
        EXPECT_EQ(look(), -1);  // the start: the line's first look and read
        for (int key = 'a'; key <= 'z'; ++key) {
            send_all(peer.get(), std::string(1, char(key)));
            notes.ready = true;  // the machine's wait found the line readable
            uint64_t before = line->input_calls();
            int got = -1;
            for (int i = 0; i < 200; ++i) {
                machine.poll_devices();
                if (int b = look(); b >= 0) got = b;
            }
            ASSERT_EQ(got, key);
            EXPECT_EQ(line->input_calls() - before, 1u) << "one read for the key, whatever the looks";
        }
    }
}

}  // namespace
