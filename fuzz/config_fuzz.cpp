// The eight-line configuration file, any bytes at all. Every text field
// ends inside its field and holds no line end, CR or end-of-file mark (the
// folder no blank either, unless line 1 gives it in double quotes); the interface is one of the three; the reader
// either returns the open file having printed nothing, or ends with exit
// code 1 after exactly one of its messages, and one line for the sysop on
// standard error. CR LF, lone LF and stray CRs
// read alike, bytes after Ctrl-Z are not read, the file is found in another
// letter case, and once a file that ends with a line end has been read
// whole, more bytes after it change nothing.
#include <cstdint>
#include <cstring>
#include <string>

#include "door/door.h"
#include "file_doubles.h"
#include "file_run.h"
#include "fuzz_check.h"

namespace {

const char* const k_messages[] = {
    "\n\nLine 1 of Configuration File is Invalid - Need BBS Directory\n\n",
    "\n\nLine 2 of Configuration File is Invalid - Need BBS Name\n\n",
    ("\n\nLine 5 of Configuration File is Invalid - Need COM Interface\n"
     "\n    Standard, DigiBoard, or INT14/EBIOS\n\n"),
    "\n\nLine 6 of Configuration File is Invalid - Need 0 or DigiBoard Address\n\n",
    "\n\nLine 7 of Configuration File is Invalid - Need 0 or DigiBoard I/O Port\n\n",
    "\n\nLine 8 of Configuration File is Invalid - Need 0 or DigiBoard Channel #\n\n",
};

struct Outcome {
    bool returned = false;
    int exit_code = 0;
    std::string printed;  // standard output: the messages
    std::string reason;   // standard error: the sysop's one line
    DoorConfig config;
};

struct World {
    support::BoundMachine pc;
    support::TempDir dir;
    fuzz::Captured out{STDOUT_FILENO};
    fuzz::Captured err{STDERR_FILENO};
};

World& world() {
    static World* w = new World;  // outlives every input; never torn down mid-run
    return *w;
}

Outcome run(const std::string& bytes, const char* file_name) {
    World& w = world();
    std::filesystem::remove(w.dir.path() / "ROAMNIK.CNF");
    std::filesystem::remove(w.dir.path() / "roamnik.cnf");
    w.dir.write(file_name, bytes);
    const std::string path = (w.dir.path() / "ROAMNIK.CNF").string();
    support::reset_records();
    std::memset(&door_config, 0, sizeof door_config);
    Outcome o;
    pc::File* file = nullptr;
    w.out.begin();
    w.err.begin();
    try {
        file = door_read_config(path.c_str());
        o.returned = true;
    } catch (const fake::ExitCalled& e) {
        o.exit_code = e.code;
    }
    o.reason = w.err.end();
    o.printed = w.out.end();
    if (o.returned) {
        FUZZ_CHECK(file != nullptr, "a reader that returns gives the open file");
        pc::fclose(file);
    }
    o.config = door_config;
    return o;
}

void check_text(const char* field, size_t size, const char* name, bool word) {
    const size_t n = strnlen(field, size);
    FUZZ_CHECK(n < size, std::string(name) + " runs past its field");
    for (size_t i = 0; i < n; ++i) {
        const char c = field[i];
        FUZZ_CHECK(c != '\n' && c != '\r' && c != '\x1a', std::string(name) + ": " + fuzz::shown(std::string(field, n)));
        if (word) FUZZ_CHECK(c != ' ' && c != '\t' && c != '\v' && c != '\f', std::string(name) + " holds a blank");
    }
}

// Whether line 1 gives its folder in double quotes, where a blank may be.
bool quoted_folder(const std::string& bytes) {
    for (char c : bytes) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        return c == '"';
    }
    return false;
}

void check_sound(const Outcome& o, bool quoted) {
    check_text(o.config.bbs_dir, sizeof o.config.bbs_dir, "bbs_dir", !quoted);
    check_text(o.config.bbs_name, sizeof o.config.bbs_name, "bbs_name", false);
    const int16_t kind = o.config.com_interface;
    FUZZ_CHECK(kind == Standard || kind == DigiBoard || kind == Int14, std::to_string(kind));
    if (o.returned) {
        FUZZ_CHECK(o.printed.empty(), "printed: " + fuzz::shown(o.printed));
        FUZZ_CHECK(o.reason.empty(), "said: " + fuzz::shown(o.reason));
        return;
    }
    FUZZ_CHECK(o.exit_code == 1, std::to_string(o.exit_code));
    int said = 0;
    for (const char* m : k_messages) said += o.printed == m;
    FUZZ_CHECK(said == 1, "printed: " + fuzz::shown(o.printed));
    // One line for the sysop, naming the file.
    const std::string start = "Roamnik: " + world().dir.path().string() + "/ROAMNIK.CNF line ";
    FUZZ_CHECK(o.reason.compare(0, start.size(), start) == 0 && o.reason.back() == '\n' &&
                   o.reason.find('\n') == o.reason.size() - 1,
               "said: " + fuzz::shown(o.reason));
}

bool same(const Outcome& a, const Outcome& b) {
    return a.returned == b.returned && a.exit_code == b.exit_code && a.printed == b.printed &&
           a.reason == b.reason && std::memcmp(&a.config, &b.config, sizeof a.config) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Outcome o = run(bytes, "ROAMNIK.CNF");
    check_sound(o, quoted_folder(bytes));

    const Outcome plain = run(fuzz::without_carriage_returns(bytes), "roamnik.cnf");
    FUZZ_CHECK(same(o, plain), "CRs taken out or the name in lower case read differently");

    if (o.returned && !bytes.empty() && bytes.back() == '\n') {
        fuzz::Choices choose(data, size);
        std::string more = bytes;
        for (uint32_t n = 1 + choose.below(40); n > 0; --n) more += char(choose.below(256));
        FUZZ_CHECK(same(o, run(more, "ROAMNIK.CNF")), "bytes after a whole file changed what was read");
    }
    return 0;
}
