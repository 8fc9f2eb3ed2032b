// The standard COM port: an 8250, 16450 or 16550 programmed through its
// registers, received bytes taken by an interrupt handler into a ring,
// sending polled under CTS flow control, receiving under RTS flow control:
// when the ring is nearly full the handler lowers RTS, so the modem holds
// its bytes back, and the main flow raises it again once the caller's keys
// have been read down to a low mark. A full ring takes nothing more: the
// handler leaves the bytes in the UART, and the main flow fetches them when
// it has made room, so no byte is ever written over an unread one.
#include <atomic>
#include <cstdint>
#include <new>

#include "comm/com.h"
#include "comm/drivers.h"
#include "door/door.h"
#include "pc/pc.h"

// The receive ring. The handler advances the write position, the main flow
// the read position; purge writes both, write position first. Each position
// is published with release and read with acquire, so a byte is in the
// buffer before the position that covers it can be seen.
struct RxRing {
    uint8_t* buffer = nullptr;
    uint16_t size = 0;  // the end: one past the last byte, as an offset
    std::atomic<uint16_t> write_pos{0};
    std::atomic<uint16_t> read_pos{0};
    // RTS is held low because the ring is nearly full: set by the handler,
    // cleared by the main flow once it has read the ring down.
    std::atomic<bool> held{false};
    // The handler found the ring full and left bytes in the UART; the main
    // flow takes them once there is room (no new interrupt comes for them).
    std::atomic<bool> stalled{false};
};

struct UartPort {
    uint8_t open = 0;
    uint16_t base = 0;
    uint16_t rbr = 0;  // also THR, and DLL with DLAB
    uint16_t ier = 0;  // also DLM with DLAB
    uint16_t iir = 0;  // also FCR when written
    uint16_t lcr = 0;
    uint16_t mcr = 0;
    uint16_t lsr = 0;
    uint16_t msr = 0;
    uint16_t irq_vector = 0;
    uint16_t pic_enable_mask = 0;
    uint16_t pic_disable_mask = 0;
    pc::Vector saved_vector;
    // What the door asked RTS to be; flow control lowers it only for a while.
    uint8_t rts_wanted = 0;
    // Handed to the handler with its vector: the ring it fills.
    RxRing* ring = nullptr;
};

UartPort uart_port;
RxRing rx_ring;

namespace {

constexpr uint16_t k_pic_command = 0x20;
constexpr uint16_t k_pic_mask = 0x21;
constexpr uint8_t k_pic_eoi = 0x20;  // non-specific end of interrupt
constexpr uint16_t k_pic_vector_base = 0x08;

constexpr uint16_t k_com1_base = 0x3F8;
constexpr uint16_t k_com1_irq = 4;
constexpr uint16_t k_com2_base = 0x2F8;
constexpr uint16_t k_com2_irq = 3;

constexpr uint8_t k_fcr_fifo_14 = 0xC1;  // FIFOs on, receive trigger at 14 bytes
constexpr uint8_t k_fcr_fifo_1 = 0x01;   // FIFOs on, receive trigger at 1 byte
constexpr uint8_t k_fcr_off = 0x00;
constexpr uint8_t k_ier_rx_data = 0x01;   // interrupt on received data and FIFO time-out
constexpr uint8_t k_lcr_word_length = 0x03;  // bits 0-1: data bits minus 5
constexpr uint8_t k_lcr_even_parity = 0x18;  // parity enable + even
constexpr uint8_t k_lcr_dlab = 0x80;         // offsets 0 and 1 reach the divisor latch
constexpr uint8_t k_mcr_dtr_rts_out2 = 0x0B; // OUT2 lets the UART's interrupt reach the 8259
constexpr uint8_t k_mcr_rts = 0x02;
constexpr uint8_t k_lsr_dr = 0x01;    // a received byte waits
constexpr uint8_t k_lsr_thre = 0x20;  // THR can take a byte
constexpr uint8_t k_lsr_idle = 0x60;  // THRE and TEMT: the transmitter is empty
constexpr uint8_t k_iir_not_uart = 0x30;  // bits 4-5 always read 0 on a UART
constexpr uint8_t k_msr_cts = 0x10;
constexpr uint8_t k_msr_dcd = 0x80;

constexpr int k_cts_checks = 5;
constexpr uint16_t k_cts_wait_ticks = 18;  // about a second
constexpr uint32_t k_divisor_clock = 0x1C200;  // 115200: the UART's clock / 16

void reset_ring_positions() {
    rx_ring.write_pos.store(0, std::memory_order_release);
    rx_ring.read_pos.store(0, std::memory_order_release);
    rx_ring.held.store(false, std::memory_order_release);
    rx_ring.stalled.store(false, std::memory_order_release);
}

void release_ring() {
    delete[] rx_ring.buffer;
    rx_ring.buffer = nullptr;
    rx_ring.size = 0;
    reset_ring_positions();
}

uint16_t ring_next(uint16_t pos, uint16_t size) { return uint16_t(pos + 1) == size ? 0 : uint16_t(pos + 1); }

uint16_t ring_unread(const RxRing& ring) {
    uint16_t w = ring.write_pos.load(std::memory_order_acquire);
    uint16_t r = ring.read_pos.load(std::memory_order_acquire);
    return w >= r ? uint16_t(w - r) : uint16_t(ring.size - r + w);
}

void set_mcr_rts(bool on) {
    uint8_t mcr = pc::inp(uart_port.mcr);
    mcr = on ? uint8_t(mcr | k_mcr_rts) : uint8_t(mcr & ~k_mcr_rts);
    pc::outp(uart_port.mcr, mcr);
}

// After the main flow has read from the ring or emptied it: once the ring
// is read down to the low mark, the bytes the handler had to leave in the
// UART come in, and RTS goes up again (if the door wants it up). Interrupts
// are off meanwhile, so the handler cannot store between these bytes, and
// neither side's MCR change can undo the other's.
void release_flow_control() {
    if (!rx_ring.held.load(std::memory_order_acquire) && !rx_ring.stalled.load(std::memory_order_acquire))
        return;
    if (ring_unread(rx_ring) >= uart_rts_on_level(rx_ring.size)) return;
    pc::disable();
    if (rx_ring.stalled.exchange(false, std::memory_order_acq_rel)) {
        uint16_t w = rx_ring.write_pos.load(std::memory_order_relaxed);
        while (ring_next(w, rx_ring.size) != rx_ring.read_pos.load(std::memory_order_acquire) &&
               (pc::inp(uart_port.lsr) & k_lsr_dr)) {
            rx_ring.buffer[w] = pc::inp(uart_port.rbr);
            w = ring_next(w, rx_ring.size);
            rx_ring.write_pos.store(w, std::memory_order_release);
        }
    }
    if (rx_ring.held.exchange(false, std::memory_order_acq_rel) && uart_port.rts_wanted) set_mcr_rts(true);
    pc::enable();
}

}  // namespace

uint16_t uart_rts_off_level(uint16_t ring_size) {
    uint16_t room = ring_size / 8 != 0 ? uint16_t(ring_size / 8) : uint16_t(1);
    return ring_size > room ? uint16_t(ring_size - room) : 0;
}

uint16_t uart_rts_on_level(uint16_t ring_size) { return ring_size / 4 != 0 ? uint16_t(ring_size / 4) : uint16_t(1); }

void uart_rx_isr(pc::Registers& regs, void* context) {
    (void)regs;
    UartPort& port = *static_cast<UartPort*>(context);
    RxRing& ring = *port.ring;
    // The 8259 keeps this IRQ back until the EOI, so others may come in.
    pc::enable();
    do {
        uint16_t w = ring.write_pos.load(std::memory_order_relaxed);
        uint16_t next = ring_next(w, ring.size);
        if (next == ring.read_pos.load(std::memory_order_acquire)) {
            // Full: one more would make the ring read as empty. The byte
            // stays in the UART, where the main flow fetches it later.
            ring.stalled.store(true, std::memory_order_release);
            break;
        }
        uint8_t byte = pc::inp(port.rbr);
        ring.buffer[w] = byte;
        ring.write_pos.store(next, std::memory_order_release);
    } while (pc::inp(port.lsr) & k_lsr_dr);
    // Nearly full: RTS low, so the modem holds back what follows.
    if (!ring.held.load(std::memory_order_acquire) && ring_unread(ring) >= uart_rts_off_level(ring.size)) {
        ring.held.store(true, std::memory_order_release);
        uint8_t mcr = pc::inp(port.mcr);
        pc::outp(port.mcr, uint8_t(mcr & ~k_mcr_rts));
    }
    pc::outp(k_pic_command, k_pic_eoi);
}

int uart_detect() {
    uint8_t saved = pc::inp(uart_port.lcr);
    pc::outp(uart_port.lcr, uint8_t(saved | k_lcr_word_length));
    uint8_t probe = pc::inp(uart_port.lcr);
    pc::outp(uart_port.lcr, saved);
    if ((probe & k_lcr_word_length) == 0) return 1;
    if (pc::inp(uart_port.iir) & k_iir_not_uart) return 1;
    return 0;
}

int uart_open(uint16_t ring_size, uint16_t irq, uint16_t base) {
    // A ring of no bytes would have the handler store past its end.
    if (ring_size == 0) return 1;
    uint8_t* buffer = new (std::nothrow) uint8_t[ring_size];
    if (buffer == nullptr) return 1;

    com_selected = Standard;
    uart_port.ring = &rx_ring;
    rx_ring.buffer = buffer;
    rx_ring.size = ring_size;
    reset_ring_positions();

    uint16_t port_irq;
    switch (door_info.com_index) {
    case 0:
        base = k_com1_base;
        port_irq = k_com1_irq;
        break;
    case 1:
        base = k_com2_base;
        port_irq = k_com2_irq;
        break;
    case 2:
    case 3:
        if (irq < 2 || irq > 7) {
            release_ring();
            return 1;
        }
        port_irq = irq;
        break;
    default:
        release_ring();
        return 1;
    }
    uart_port.base = base;
    uart_port.irq_vector = uint16_t(k_pic_vector_base + port_irq);
    uart_port.pic_disable_mask = uint16_t(1u << port_irq);
    uart_port.pic_enable_mask = uint16_t(~uart_port.pic_disable_mask & 0xFF);

    uart_port.rbr = base;
    uart_port.ier = uint16_t(base + 1);
    uart_port.iir = uint16_t(base + 2);
    uart_port.lcr = uint16_t(base + 3);
    uart_port.mcr = uint16_t(base + 4);
    uart_port.lsr = uint16_t(base + 5);
    uart_port.msr = uint16_t(base + 6);

    if (int detected = uart_detect(); detected != 0) {
        release_ring();
        return detected;
    }

    uint8_t vector = uint8_t(uart_port.irq_vector);
    uart_port.saved_vector = pc::dos_get_vector(vector);
    pc::dos_set_vector(vector, {&uart_rx_isr, &uart_port});

    // A UART without FIFOs ignores both writes.
    pc::outp(uart_port.iir, k_fcr_fifo_14);
    if ((pc::inp(uart_port.lsr) & k_lsr_idle) != k_lsr_idle) pc::outp(uart_port.iir, k_fcr_fifo_1);

    pc::disable();
    uart_port.rts_wanted = 1;
    pc::outp(uart_port.mcr, k_mcr_dtr_rts_out2);
    pc::outp(uart_port.ier, k_ier_rx_data);
    pc::outp(k_pic_mask, uint8_t(pc::inp(k_pic_mask) & uart_port.pic_enable_mask));
    pc::enable();

    for (int failures = 0;;) {
        if (pc::inp(uart_port.msr) & k_msr_cts) {
            uart_port.open = 1;
            return 0;
        }
        if (++failures == k_cts_checks) {
            uart_port.open = 1;
            uart_close();
            return 2;
        }
        door_delay(k_cts_wait_ticks);
    }
}

int uart_set_line(int parity, int data_bits) {
    // Fewer than 5 data bits would spill into the stop, parity, break and
    // DLAB bits of the LCR.
    if (!uart_port.open || door_info.com_index < 0 || door_info.com_index > 4 || parity < 0 ||
        parity > 1 || data_bits < 5 || data_bits > 8)
        return 2;
    uint8_t line = uint8_t((parity ? k_lcr_even_parity : 0) + (data_bits - 5));
    // No rate to turn into a divisor: keep the one the line has.
    if (door_info.dte_rate != 0) {
        uint16_t divisor = uint16_t(k_divisor_clock / door_info.dte_rate);
        pc::outp(uart_port.lcr, k_lcr_dlab);
        pc::outp(uart_port.rbr, uint8_t(divisor));
        pc::outp(uart_port.ier, uint8_t(divisor >> 8));
    }
    pc::outp(uart_port.lcr, line);
    return 0;
}

void uart_close() {
    if (!uart_port.open) return;
    pc::outp(uart_port.ier, 0x00);
    pc::outp(uart_port.iir, k_fcr_off);
    pc::outp(k_pic_mask, uint8_t(pc::inp(k_pic_mask) | uart_port.pic_disable_mask));
    pc::dos_set_vector(uint8_t(uart_port.irq_vector), uart_port.saved_vector);
    release_ring();
    uart_port.open = 0;
    // MCR, LCR and the divisor stay: DTR keeps the caller connected for the BBS.
}

// ---- the Standard forms of the port operations ----------------------------

int uart_carrier() { return (pc::inp(uart_port.msr) & k_msr_dcd) ? 1 : 0; }

void uart_send(uint8_t c) {
    // A modem that drops CTS for good would hold the door here, so the
    // carrier is watched while waiting.
    for (uint8_t msr = pc::inp(uart_port.msr); !(msr & k_msr_cts); msr = pc::inp(uart_port.msr)) {
        if (!(msr & k_msr_dcd)) com_lost_carrier();
        // CTS rising wakes nobody: look again within a second.
        pc::set_wake_time(pc::running_time() + 1);
        if (desqview) door_idle();
    }
    while (!(pc::inp(uart_port.lsr) & k_lsr_thre)) {
    }
    pc::outp(uart_port.rbr, c);
}

int16_t uart_receive() {
    uint16_t r = rx_ring.read_pos.load(std::memory_order_relaxed);
    if (r == rx_ring.write_pos.load(std::memory_order_acquire)) return -1;
    uint8_t byte = rx_ring.buffer[r];
    rx_ring.read_pos.store(ring_next(r, rx_ring.size), std::memory_order_release);
    release_flow_control();
    return byte;
}

int uart_rx_empty() {
    return rx_ring.read_pos.load(std::memory_order_acquire) ==
                   rx_ring.write_pos.load(std::memory_order_acquire)
               ? 1
               : 0;
}

int uart_peek() {
    uint16_t r = rx_ring.read_pos.load(std::memory_order_relaxed);
    if (r == rx_ring.write_pos.load(std::memory_order_acquire)) return 0;
    return rx_ring.buffer[r];
}

void uart_purge_input() {
    // Write position first: a byte stored between the two stays readable.
    rx_ring.write_pos.store(0, std::memory_order_release);
    rx_ring.read_pos.store(0, std::memory_order_release);
    // An emptied ring has room again: what the line held back may come.
    release_flow_control();
}

void uart_set_rts(int on) {
    uart_port.rts_wanted = on ? 1 : 0;
    // While flow control holds RTS low it stays low; it goes up once the
    // ring has been read down.
    // Looked at with interrupts off, so the handler cannot hold the line
    // between the look and the write.
    pc::disable();
    if (!on || !rx_ring.held.load(std::memory_order_acquire)) set_mcr_rts(on != 0);
    pc::enable();
}
