// Fakes for the machine's host interfaces: a clock the test sets, a line of
// byte queues with carrier and CTS switches, a console of cells and keys, a
// system whose terminate() throws, so a test sees the door's exit code, and
// a disk of files and folders in memory.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "pc/host_link.h"

namespace fake {

struct ExitCalled {
    int code;
};

class Clock : public pc::Clock {
public:
    // 2026-12-22 12:00:00 UTC unless set; local time is UTC.
    int64_t now = 1'797'940'800LL * 1'000'000;
    // Called once for each wait, before time jumps to the deadline; a test
    // may feed input here (and the wait ends at once when it does).
    std::function<bool()> on_wait;
    int waits = 0;

    // How far the system clock has been set away from the time that passed
    // (now): the calendar shows it, the running clock does not.
    int64_t calendar_step = 0;

    int64_t now_us() override { return now + calendar_step; }
    int64_t running_us() override { return now; }
    std::tm local_time(int64_t s) override {
        std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        gmtime_r(&t, &tm);
        return tm;
    }
    // The wait lasts the span it was given, as the real one does, even when
    // on_wait sets the calendar.
    bool wait_until(int64_t deadline_us, std::span<const int>) override {
        ++waits;
        int64_t span = deadline_us - now_us();
        if (on_wait && on_wait()) return true;
        if (span > 0) now += span;
        return false;
    }
    void advance_seconds(int64_t s) { now += s * 1'000'000; }
    // The system clock set forward (or back, negative) by s seconds.
    void step_calendar_seconds(int64_t s) { calendar_step += s * 1'000'000; }
};

class Line : public pc::Line {
public:
    std::deque<uint8_t> incoming;
    std::string sent;      // what the door flushed to the caller
    std::string pending;   // written, not yet flushed
    bool dcd = true;
    bool cts = true;
    int flushes = 0;
    uint32_t rate = 0;
    bool dtr = false, rts = false;

    void type(const std::string& s) { incoming.insert(incoming.end(), s.begin(), s.end()); }
    size_t read(uint8_t* buffer, size_t max) override {
        size_t n = 0;
        while (n < max && !incoming.empty()) {
            buffer[n++] = incoming.front();
            incoming.pop_front();
        }
        return n;
    }
    void write(const uint8_t* bytes, size_t count) override {
        pending.append(reinterpret_cast<const char*>(bytes), count);
    }
    void flush() override {
        if (!pending.empty()) ++flushes;
        sent += pending;
        pending.clear();
    }
    std::string all() const { return sent + pending; }
    bool carrier() override { return dcd; }
    bool clear_to_send() override { return cts; }
    void set_rate(uint32_t bps) override { rate = bps; }
    void set_modem_control(bool d, bool r) override { dtr = d, rts = r; }
};

class Console : public pc::Console {
public:
    std::vector<uint8_t> cells = std::vector<uint8_t>(4000, 0);
    int row = 0, col = 0;
    bool visible = false;
    int presents = 0;
    int beeps = 0;
    std::deque<uint16_t> keys;

    void present(std::span<const uint8_t> c, int r, int cl, bool v) override {
        cells.assign(c.begin(), c.end());
        row = r, col = cl, visible = v;
        ++presents;
    }
    bool read_key(uint16_t& k) override {
        if (keys.empty()) return false;
        k = keys.front();
        keys.pop_front();
        return true;
    }
    void beep() override { ++beeps; }
    // The text of one row as characters, without attributes.
    std::string row_text(int r) const {
        std::string s;
        for (int c = 0; c < 80; ++c) s += char(cells[(r * 80 + c) * 2]);
        return s;
    }
};

class System : public pc::System {
public:
    std::vector<std::string> execs;
    int exec_result = 0;
    std::function<void()> on_exec;

    [[noreturn]] void terminate(int code) override { throw ExitCalled{code}; }
    int exec(const char* program, const char* tail) override {
        execs.push_back(std::string(program) + " " + tail);
        if (on_exec) on_exec();
        return exec_result;
    }
};

// Files and folders in memory, by the absolute paths the disk makes of what
// it is given (a relative path is taken from the working folder). A file
// replaced while open stays what the open handle reads, as on a real disk;
// a folder is refused at the open, as DOS refuses it.
class Disk : public pc::Disk {
public:
    using Bytes = std::shared_ptr<std::string>;
    std::map<std::string, Bytes> files;
    std::set<std::string> folders{"/"};
    std::string folder = "/";  // the working folder
    std::string output, errors;  // what went to handles 1 and 2
    // Files another program holds locked: a lock on them is refused.
    std::set<std::string> locked_elsewhere;

    // Puts a file there, and the folders that lead to it.
    void add(const std::string& path, const std::string& bytes) {
        std::string p = absolute(path.c_str());
        add_folder(parent(p));
        files[p] = std::make_shared<std::string>(bytes);
    }
    void add_folder(const std::string& path) {
        for (std::string p = absolute(path.c_str()); folders.insert(p).second; p = parent(p)) {}
    }
    // A file's bytes; "<missing>" when there is none.
    std::string contents(const std::string& path) const {
        auto it = files.find(absolute(path.c_str()));
        return it == files.end() ? "<missing>" : *it->second;
    }

    int open(const char* path, Access access) override {
        std::string p = absolute(path);
        if (folders.count(p) != 0) return fail(EISDIR);
        auto it = files.find(p);
        if (it == files.end()) {
            if (access != Access::create) return fail(ENOENT);
            if (folders.count(parent(p)) == 0) return fail(ENOENT);
            it = files.emplace(p, std::make_shared<std::string>()).first;
        } else if (access == Access::create) {
            it->second->clear();
        }
        open_[next_handle_] = Open{it->second, p, 0, access != Access::read};
        return next_handle_++;
    }
    long read(int handle, void* bytes, size_t max) override {
        Open* o = find(handle);
        if (o == nullptr) return fail(EBADF);
        size_t n = std::min(max, o->bytes->size() - std::min(o->at, o->bytes->size()));
        std::memcpy(bytes, o->bytes->data() + o->at, n);
        o->at += n;
        return long(n);
    }
    long write(int handle, const void* bytes, size_t count) override {
        const char* b = static_cast<const char*>(bytes);
        if (handle == k_standard_output || handle == k_standard_error) {
            (handle == k_standard_output ? output : errors).append(b, count);
            return long(count);
        }
        Open* o = find(handle);
        if (o == nullptr || !o->writable) return fail(EBADF);
        if (o->bytes->size() < o->at + count) o->bytes->resize(o->at + count);
        o->bytes->replace(o->at, count, b, count);
        o->at += count;
        return long(count);
    }
    int close(int handle) override { return open_.erase(handle) != 0 ? 0 : fail(EBADF); }
    int lock(int handle, bool) override {
        Open* o = find(handle);
        if (o == nullptr) return fail(EBADF);
        return locked_elsewhere.count(o->path) != 0 ? fail(EWOULDBLOCK) : 0;
    }
    int unlock(int handle) override { return find(handle) != nullptr ? 0 : fail(EBADF); }
    int commit(int handle) override { return find(handle) != nullptr ? 0 : fail(EBADF); }
    bool same_file(int handle, const char* path) override {
        Open* o = find(handle);
        auto it = files.find(absolute(path));
        return o != nullptr && it != files.end() && it->second == o->bytes;
    }
    int replace_file(const char* path, const void* bytes, size_t size, bool only_if_missing) override {
        std::string p = absolute(path);
        if (only_if_missing && files.count(p) != 0) return 1;
        if (folders.count(parent(p)) == 0) return fail(ENOENT);
        if (folders.count(p) != 0) return fail(EISDIR);
        files[p] = std::make_shared<std::string>(static_cast<const char*>(bytes), size);
        return 0;
    }
    pc::PathKind path_kind(const char* path, bool, int* reason) override {
        std::string p = absolute(path);
        if (folders.count(p) != 0) return pc::PathKind::folder;
        if (files.count(p) != 0) return pc::PathKind::file;
        if (reason != nullptr) *reason = ENOENT;
        return pc::PathKind::missing;
    }
    int list_folder(const char* path, void (*each)(const char*, void*), void* context) override {
        std::string p = absolute(path);
        if (folders.count(p) == 0) return ENOENT;
        std::set<std::string> names;
        for (const std::string& f : folders)
            if (f != "/" && parent(f) == p) names.insert(f.substr(f.rfind('/') + 1));
        for (const auto& [f, bytes] : files)
            if (parent(f) == p) names.insert(f.substr(f.rfind('/') + 1));
        for (const std::string& name : names) each(name.c_str(), context);
        return 0;
    }
    std::string working_folder() override { return folder; }
    int change_folder(const char* path) override {
        std::string p = absolute(path);
        if (folders.count(p) == 0) return fail(ENOENT);
        folder = p;
        return 0;
    }

private:
    struct Open {
        Bytes bytes;
        std::string path;
        size_t at;
        bool writable;
    };
    std::map<int, Open> open_;
    int next_handle_ = 5;

    static int fail(int error) {
        errno = error;
        return -1;
    }
    Open* find(int handle) {
        auto it = open_.find(handle);
        return it == open_.end() ? nullptr : &it->second;
    }
    // From the root, "." and ".." taken out.
    std::string absolute(const char* path) const {
        std::string whole = path[0] == '/' ? path : folder + "/" + path;
        std::vector<std::string> parts;
        for (size_t at = 0; at <= whole.size();) {
            size_t slash = std::min(whole.find('/', at), whole.size());
            std::string part = whole.substr(at, slash - at);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            at = slash + 1;
        }
        std::string out;
        for (const std::string& part : parts) out += "/" + part;
        return out.empty() ? "/" : out;
    }
    static std::string parent(const std::string& path) {
        size_t slash = path.rfind('/');
        return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
};

}  // namespace fake
