// The virtual PC: a port bus with device models, 1 MiB of real-mode memory,
// a vector table for hardware and software interrupts, a modelled 8259 and
// the interrupt flag. Interrupts are delivered on the main flow at defined
// points (each port access, each INT, STI, idle), so the machine is
// deterministic and needs no locks. The BIOS and DOS services are handlers in
// the vector table like any other (services.h installs them).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/host_link.h"
#include "pc/pc.h"

namespace pc {

class Machine;

// A device's register file, addressed by offset from where the bus put it.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t read(uint16_t offset) = 0;
    virtual void write(uint16_t offset, uint8_t value) = 0;
};

// Something that talks to the host between instructions: takes input from
// the line or the keyboard, and may want the machine awake at a moment.
class PolledDevice {
public:
    virtual ~PolledDevice() = default;
    // Take what the host has for this device (never blocks).
    virtual void poll() = 0;
    // Send what the device has queued for the host.
    virtual void flush() {}
    // The earliest calendar microsecond at which poll() has work to do
    // without new input (a FIFO time-out, say); INT64_MAX for none.
    virtual int64_t deadline_us() const { return INT64_MAX; }
    // A host handle to wait on, or -1.
    virtual int wait_handle() const { return -1; }
};

// A registration on the bus; unregisters itself when destroyed.
class PortRange {
public:
    PortRange() = default;
    PortRange(Machine* machine, uint16_t first, uint16_t count);
    PortRange(PortRange&& other) noexcept;
    PortRange& operator=(PortRange&& other) noexcept;
    PortRange(const PortRange&) = delete;
    PortRange& operator=(const PortRange&) = delete;
    ~PortRange();

private:
    void release();
    Machine* machine_ = nullptr;
    uint16_t first_ = 0;
    uint16_t count_ = 0;
};

// The master 8259 as a DOS program uses it: IMR at 21h, OCW2 EOI at 20h,
// fixed priority (IRQ 0 highest), edge-triggered requests.
class Pic8259 : public PortDevice {
public:
    static constexpr uint16_t k_command_port = 0x20;
    static constexpr uint16_t k_mask_port = 0x21;
    static constexpr uint8_t k_eoi = 0x20;
    static constexpr uint8_t k_vector_base = 0x08;

    uint8_t read(uint16_t offset) override;
    void write(uint16_t offset, uint8_t value) override;

    void request(int irq) { irr_ |= uint8_t(1u << irq); }
    // The IRQ to deliver now, or -1: requested, unmasked, and of higher
    // priority than any in service.
    int next_irq() const;
    void acknowledge(int irq);
    uint8_t mask() const { return imr_; }
    uint8_t in_service() const { return isr_; }
    uint8_t requested() const { return irr_; }

private:
    uint8_t imr_ = 0xFF;  // all masked until the BIOS or a driver opens one
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
};

class Machine {
public:
    static constexpr uint32_t k_memory_size = 1u << 20;
    // A pause lasts until input, a device's deadline or the program's wake
    // time (set_wake_time); this only bounds a pause that has none of them.
    static constexpr int64_t k_max_idle_us = 60'000'000;
    // After an idle that ended with nothing from the host, the devices are
    // not asked again for this long: the door is only on its way back to
    // idle, and the next idle's wait sees any input at once anyway.
    // A device that takes nothing from its line for now (its buffer full, RTS
    // low) waits no more on the line's handle, so a hang-up there wakes no
    // pause: it asks to be woken this often to let the carrier be looked at.
    static constexpr int64_t k_held_line_look_us = 1'000'000;
    static constexpr int64_t k_quiet_after_idle_us = 1'000;

    // Without a disk every file call fails as on a PC with no drive to hold
    // the file (ENOENT), and what goes to the standard handles is dropped.
    Machine(Clock& clock, System& system, Console* console = nullptr, Disk* disk = nullptr);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Ports.
    PortRange map_ports(uint16_t first, uint16_t count, PortDevice& device);
    // Whether some device answers at the port already.
    bool port_mapped(uint16_t port) const { return mapping(port) != nullptr; }
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);

    // Memory.
    uint8_t* memory() { return memory_.get(); }
    static uint32_t linear(uint16_t segment, uint16_t offset) {
        return ((uint32_t(segment) << 4) + offset) & (k_memory_size - 1);
    }
    uint8_t read8(uint16_t segment, uint16_t offset) { return memory_[linear(segment, offset)]; }
    void write8(uint16_t segment, uint16_t offset, uint8_t v) { memory_[linear(segment, offset)] = v; }
    uint16_t read16(uint16_t segment, uint16_t offset);
    void write16(uint16_t segment, uint16_t offset, uint16_t v);

    // Interrupts.
    Vector vector(uint8_t number) const { return vectors_[number]; }
    void set_vector(uint8_t number, Vector v) { vectors_[number] = v; }
    void interrupt(uint8_t number, Registers& regs);
    void raise_irq(int irq);
    void set_interrupts_enabled(bool enabled);
    bool interrupts_enabled() const { return interrupt_flag_; }
    Pic8259& pic() { return pic_; }

    // Host side.
    Clock& clock() { return clock_; }
    System& system() { return system_; }
    Disk& disk() { return *disk_; }
    Console* console() { return console_; }
    // The sysop's terminal may be chosen after the machine is built (the
    // entry reads the drop file first); nullptr means headless.
    void set_console(Console* console) { console_ = console; }
    void add_device(PolledDevice& device);
    void remove_device(PolledDevice& device);
    // Lets every device take what the host has (the line, the keyboard).
    void poll_devices();
    // A device handed the program input outside an interrupt (a keystroke
    // into the BIOS buffer, as IRQ 1 would): the next pause only gives the
    // slice back, so the program finds it before anything sleeps.
    void note_input() { irq_since_idle_ = true; }
    // Sends queued output and shows video memory on the console.
    void flush_host();
    // The multitasker's pause: flush, then sleep until input, a device
    // deadline, the extra deadline given, the program's wake time, or at
    // most k_max_idle_us.
    void idle(int64_t wake_by_us = INT64_MAX);
    // The program's wake time for the next pause, on the running clock
    // (Clock::running_us); the earliest of several is kept until a pause.
    void wake_by_running(int64_t running_us) { wake_running_us_ = std::min(wake_running_us_, running_us); }
    int64_t wake_time_running_us() const { return wake_running_us_; }
    // Sleep until a moment (the timer tick), keeping output flowing. The
    // sleep lasts as long as the calendar said at the start, however the
    // calendar steps meanwhile.
    void sleep_until(int64_t deadline_us);
    [[noreturn]] void terminate(int code);

    // Shows video memory and the BIOS cursor on the console now.
    void present();

    // Whether the multitasker check (INT 21h 2B01h) answers "present".
    bool multitasker_present = true;

private:
    friend class PortRange;
    void unmap(uint16_t first, uint16_t count);
    void deliver_pending();

    Clock& clock_;
    System& system_;
    Console* console_;
    Disk* disk_;
    struct MemoryFree {
        System* system;
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], MemoryFree> memory_;
    struct PortMapping {
        uint16_t first;
        uint16_t count;
        PortDevice* device;
    };
    // The bus as the list of what is mapped: a PC here has a handful of
    // devices, so a search is as quick as a table of 64K ports and costs a
    // node no memory. The newest mapping of a port answers.
    std::vector<PortMapping> mappings_;
    const PortMapping* mapping(uint16_t port) const {
        for (auto it = mappings_.rbegin(); it != mappings_.rend(); ++it)
            if (uint16_t(port - it->first) < it->count) return &*it;
        return nullptr;
    }
    std::array<Vector, 256> vectors_{};
    Pic8259 pic_;
    PortRange pic_ports_;
    bool interrupt_flag_ = true;
    int delivering_ = 0;
    std::vector<PolledDevice*> devices_;
    bool polling_ = false;
    int64_t quiet_until_us_ = 0;  // on the running clock
    int64_t wake_running_us_ = INT64_MAX;
    // A hardware interrupt handed the program something since the last
    // pause: it may not have taken all of it yet, so the next pause only
    // gives the slice back instead of sleeping.
    bool irq_since_idle_ = false;
};

// The machine the program's calls (pc.h) reach. Tests bind their own.
void bind(Machine* machine);
Machine& machine();
// The disk pc.h's file calls reach: the bound machine's, or, while no
// machine is bound, the one bound here (a sysop's command that uses the
// door's rules for DOS names has no PC).
void bind_disk(Disk* disk);
Disk& bound_disk();
// The disk of a machine built without one.
Disk& no_disk();

}  // namespace pc
