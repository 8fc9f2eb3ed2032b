#include "pc/machine.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>

#include "pc/bios_data.h"

namespace pc {

namespace {
Machine* g_machine = nullptr;
Disk* g_disk = nullptr;
}  // namespace

void bind(Machine* m) { g_machine = m; }

Machine& machine() {
    if (g_machine == nullptr) std::abort();  // the entry binds a machine before anything runs
    return *g_machine;
}

void bind_disk(Disk* disk) { g_disk = disk; }

Disk& bound_disk() {
    if (g_machine != nullptr) return g_machine->disk();
    if (g_disk == nullptr) std::abort();
    return *g_disk;
}

// ---- PortRange ---------------------------------------------------------

PortRange::PortRange(Machine* machine, uint16_t first, uint16_t count)
    : machine_(machine), first_(first), count_(count) {}

PortRange::PortRange(PortRange&& other) noexcept
    : machine_(other.machine_), first_(other.first_), count_(other.count_) {
    other.machine_ = nullptr;
}

PortRange& PortRange::operator=(PortRange&& other) noexcept {
    if (this != &other) {
        release();
        machine_ = other.machine_;
        first_ = other.first_;
        count_ = other.count_;
        other.machine_ = nullptr;
    }
    return *this;
}

PortRange::~PortRange() { release(); }

void PortRange::release() {
    if (machine_ != nullptr) machine_->unmap(first_, count_);
    machine_ = nullptr;
}

// ---- 8259 --------------------------------------------------------------

uint8_t Pic8259::read(uint16_t offset) {
    // Port 20h reads the IRR after reset (OCW3 default); 21h the mask.
    return offset == 1 ? imr_ : irr_;
}

void Pic8259::write(uint16_t offset, uint8_t value) {
    if (offset == 1) {
        imr_ = value;
        return;
    }
    if ((value & 0xE0) == k_eoi) {
        // Non-specific EOI: clear the highest-priority bit in service.
        for (int irq = 0; irq < 8; ++irq) {
            if (isr_ & (1u << irq)) {
                isr_ = uint8_t(isr_ & ~(1u << irq));
                break;
            }
        }
    }
    // Initialisation words and other OCWs are not used by the door.
}

int Pic8259::next_irq() const {
    for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = uint8_t(1u << irq);
        if (isr_ & bit) return -1;  // a higher-priority IRQ is in service
        if ((irr_ & bit) && !(imr_ & bit)) return irq;
    }
    return -1;
}

void Pic8259::acknowledge(int irq) {
    uint8_t bit = uint8_t(1u << irq);
    irr_ = uint8_t(irr_ & ~bit);
    isr_ = uint8_t(isr_ | bit);
}

// ---- Machine -----------------------------------------------------------

namespace {

uint8_t* allocate_memory(System& system) {
    uint8_t* p = system.allocate_memory(Machine::k_memory_size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void Machine::MemoryFree::operator()(uint8_t* p) const { system->free_memory(p, k_memory_size); }

Machine::Machine(Clock& clock, System& system, Console* console, Disk* disk)
    : clock_(clock),
      system_(system),
      console_(console),
      disk_(disk != nullptr ? disk : &no_disk()),
      memory_(allocate_memory(system), MemoryFree{&system}) {
    pic_ports_ = map_ports(Pic8259::k_command_port, 2, pic_);
}

Machine::~Machine() {
    if (g_machine == this) g_machine = nullptr;
}

PortRange Machine::map_ports(uint16_t first, uint16_t count, PortDevice& device) {
    // Held to the 64K ports.
    if (uint32_t(first) + count > 65536) count = uint16_t(65536 - first);
    mappings_.push_back({first, count, &device});
    return PortRange(this, first, count);
}

void Machine::unmap(uint16_t first, uint16_t count) {
    for (auto it = mappings_.rbegin(); it != mappings_.rend(); ++it) {
        if (it->first == first && it->count == count) {
            mappings_.erase(std::next(it).base());
            return;
        }
    }
}

uint8_t Machine::in(uint16_t port) {
    const PortMapping* m = mapping(port);
    uint8_t v = 0xFF;
    if (m != nullptr) v = m->device->read(uint16_t(port - m->first));
    deliver_pending();
    return v;
}

void Machine::out(uint16_t port, uint8_t value) {
    const PortMapping* m = mapping(port);
    if (m != nullptr) m->device->write(uint16_t(port - m->first), value);
    deliver_pending();
}

uint16_t Machine::read16(uint16_t segment, uint16_t offset) {
    return uint16_t(read8(segment, offset) | (read8(segment, uint16_t(offset + 1)) << 8));
}

void Machine::write16(uint16_t segment, uint16_t offset, uint16_t v) {
    write8(segment, offset, uint8_t(v));
    write8(segment, uint16_t(offset + 1), uint8_t(v >> 8));
}

// The exit code of a process ended from outside: a lost carrier's.
constexpr int k_stopped_exit_code = 157;

void Machine::interrupt(uint8_t number, Registers& regs) {
    if (system_.stop_requested()) terminate(k_stopped_exit_code);
    if (quiet_until_us_ == 0 || clock_.running_us() >= quiet_until_us_) poll_devices();
    deliver_pending();
    Vector v = vectors_[number];
    if (v.fn != nullptr) v.fn(regs, v.context);
    deliver_pending();
}

void Machine::raise_irq(int irq) {
    pic_.request(irq);
    deliver_pending();
}

void Machine::set_interrupts_enabled(bool enabled) {
    interrupt_flag_ = enabled;
    if (enabled) deliver_pending();
}

void Machine::deliver_pending() {
    while (interrupt_flag_) {
        int irq = pic_.next_irq();
        if (irq < 0) return;
        pic_.acknowledge(irq);
        // The CPU clears IF on the way in; IRET restores it.
        interrupt_flag_ = false;
        ++delivering_;
        Registers regs;
        Vector v = vectors_[Pic8259::k_vector_base + irq];
        if (v.fn != nullptr) {
            irq_since_idle_ = true;
            v.fn(regs, v.context);
        } else {
            pic_.write(0, Pic8259::k_eoi);  // nobody home: the BIOS default handler's EOI
        }
        --delivering_;
        interrupt_flag_ = true;
    }
}

void Machine::add_device(PolledDevice& device) {
    if (std::find(devices_.begin(), devices_.end(), &device) == devices_.end())
        devices_.push_back(&device);
}

void Machine::remove_device(PolledDevice& device) {
    devices_.erase(std::remove(devices_.begin(), devices_.end(), &device), devices_.end());
}

void Machine::poll_devices() {
    if (polling_) return;  // a handler running inside a poll does not poll again
    polling_ = true;
    for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->poll();
    polling_ = false;
    deliver_pending();
}

void Machine::present() {
    if (console_ == nullptr) return;
    const uint8_t* bda = memory_.get() + bios::k_data_linear;
    int col = bda[bios::k_cursor_pos_page0];
    int row = bda[bios::k_cursor_pos_page0 + 1];
    uint8_t start_line = bda[bios::k_cursor_shape + 1];
    bool visible = (start_line & 0x20) == 0;
    console_->present(std::span<const uint8_t>(memory_.get() + bios::k_color_text_linear,
                                               bios::k_text_bytes),
                      row, col, visible);
}

void Machine::flush_host() {
    for (PolledDevice* d : devices_) d->flush();
    present();
}

void Machine::idle(int64_t wake_by_us) {
    // Always here: a device may move output to the host only when polled.
    poll_devices();
    flush_host();
    if (irq_since_idle_) {
        // Like a multitasker's time slice: the program is back at once and
        // finds what the interrupt left it (bytes behind an ignored key).
        irq_since_idle_ = false;
        quiet_until_us_ = 0;
        return;
    }
    int64_t now = clock_.now_us();
    // The wait as a span: the program's wake time is on the running clock,
    // the devices' deadlines on the calendar.
    int64_t wait = k_max_idle_us;
    if (wake_running_us_ != INT64_MAX) wait = std::min(wait, wake_running_us_ - clock_.running_us());
    wake_running_us_ = INT64_MAX;  // this pause uses it up
    if (wake_by_us != INT64_MAX) wait = std::min(wait, wake_by_us - now);
    std::vector<int> handles;
    for (PolledDevice* d : devices_) {
        if (int64_t due = d->deadline_us(); due != INT64_MAX) wait = std::min(wait, due - now);
        if (int h = d->wait_handle(); h >= 0) handles.push_back(h);
    }
    bool woke = wait > 0 ? clock_.wait_until(now + wait, handles) : true;
    if (system_.stop_requested()) terminate(k_stopped_exit_code);
    poll_devices();
    quiet_until_us_ = woke ? 0 : clock_.running_us() + k_quiet_after_idle_us;
}

void Machine::sleep_until(int64_t deadline_us) {
    flush_host();
    // Counted on the running clock: a calendar set back meanwhile must not
    // stretch a tick's sleep into an hour's.
    const int64_t end = clock_.running_us() + (deadline_us - clock_.now_us());
    while (true) {
        int64_t left = end - clock_.running_us();
        if (left <= 0) break;
        // Keep taking input so the line and keyboard buffers see it in time
        // (and a hang-up at once): the devices' handles end a tick's sleep.
        std::vector<int> handles;
        int64_t now = clock_.now_us();
        int64_t wake = now + left;
        for (PolledDevice* d : devices_) {
            wake = std::min(wake, d->deadline_us());
            if (int h = d->wait_handle(); h >= 0) handles.push_back(h);
        }
        clock_.wait_until(std::max(wake, now + 1), handles);
        if (system_.stop_requested()) terminate(k_stopped_exit_code);
        poll_devices();
    }
}

void Machine::terminate(int code) {
    flush_host();
    system_.terminate(code & 0xFF);
    std::abort();  // a System's terminate never comes back
}

// ---- the program's view (pc.h) ------------------------------------------

uint8_t inp(uint16_t port) { return machine().in(port); }
void outp(uint16_t port, uint8_t value) { machine().out(port, value); }
uint16_t inpw(uint16_t port) {
    uint8_t lo = machine().in(port);
    return uint16_t(lo | (machine().in(uint16_t(port + 1)) << 8));
}
void outpw(uint16_t port, uint16_t value) {
    machine().out(port, uint8_t(value));
    machine().out(uint16_t(port + 1), uint8_t(value >> 8));
}
void disable() { machine().set_interrupts_enabled(false); }
void enable() { machine().set_interrupts_enabled(true); }
void int86(uint8_t number, Registers& regs) { machine().interrupt(number, regs); }
void call_vector(const Vector& v, Registers& regs) {
    if (v.fn != nullptr) v.fn(regs, v.context);
}
Vector dos_get_vector(uint8_t number) { return machine().vector(number); }
void dos_set_vector(uint8_t number, Vector v) { machine().set_vector(number, v); }
uint8_t peekb(uint16_t s, uint16_t o) { return machine().read8(s, o); }
void pokeb(uint16_t s, uint16_t o, uint8_t v) { machine().write8(s, o, v); }
uint16_t peekw(uint16_t s, uint16_t o) { return machine().read16(s, o); }
void pokew(uint16_t s, uint16_t o, uint16_t v) { machine().write16(s, o, v); }
int32_t calendar_time() { return int32_t(machine().clock().now_us() / 1'000'000); }
int32_t running_time() { return int32_t(machine().clock().running_us() / 1'000'000); }
void set_wake_time(int32_t running_seconds) { machine().wake_by_running(int64_t(running_seconds) * 1'000'000); }
std::tm local_time(int32_t s) { return machine().clock().local_time(s); }
int dos_exec(const char* program, const char* tail) {
    Machine& m = machine();
    m.flush_host();
    return m.system().exec(program, tail);
}
void dos_exit(int code) { machine().terminate(code); }

}  // namespace pc
