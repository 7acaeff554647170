/*
 * Turns the command line into SimOptions and supplies the help text. ParseSimOptions builds a
 * table from option name to handler, each handler bound to the field it fills, then walks the
 * arguments and feeds each handler its value. The numeric handlers rest on ParseUnsigned and
 * ParseNumber, which take a text whole or refuse it. Fields are written as the walk goes, so after
 * a false return the options may be half filled and only the error message is of use.
 */
#include "tools/collector-sim/sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

// Leaves value untouched on failure. Base 0 lets strtoull read the prefix: "0x10" is 16, and "010"
// is octal, 8.
bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  // strtoull accepts a minus and negates within its unsigned range, so "-1" would come back as the
  // largest number; a leading sign is turned away first.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // The errno test is what catches overflow when max is UINT64_MAX, as the clamped result then
  // passes v > max. The end test refuses trailing text such as "10ms", and text without digits,
  // for which end stays at the start.
  if (errno != 0 || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

// Both bounds are allowed values. As in ParseUnsigned, value changes only on success.
bool ParseNumber(const std::string& text, double min, double max, double& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan". A NaN would pass both range comparisons, since each is
  // false for it, so isfinite has to refuse it.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < min || v > max) return false;
  value = v;
  return true;
}

// Small enough for 32 bits, so the cast in the rate handler loses nothing.
constexpr std::uint64_t kMaxRate = 4'000'000;

}  // namespace

// Options not given keep the value o came in with. A repeated option overwrites its earlier value,
// except for the lists of places, which grow.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& o, std::string& error) {
  CollectorConfig& c = o.config;
  SimFaults& f = c.faults;

  // Each handler reads the option's value; false means the value is bad.
  using Handler = std::function<bool(const std::string&)>;
  // The handler refers to the field inside o, not to a copy, so o has to outlive the table; as
  // both end with this call, it does.
  const auto count = [](std::uint64_t& to) {
    return Handler([&to](const std::string& v) { return ParseUnsigned(v, UINT64_MAX, to); });
  };
  // An optional keeps "not given" apart from 0, which is a real setting: --hangup-after 0 means
  // right after the handshake. The number goes through a local so that a bad value leaves the
  // optional as it was.
  const auto optionalCount = [](std::optional<std::uint64_t>& to) {
    return Handler([&to](const std::string& v) {
      std::uint64_t n = 0;
      if (!ParseUnsigned(v, UINT64_MAX, n)) return false;
      to = n;
      return true;
    });
  };
  const auto probability = [](double& to) {
    return Handler([&to](const std::string& v) { return ParseNumber(v, 0, 1, to); });
  };
  // 0 is refused because the line gives it a meaning of its own: SimLine::Hear takes a listening
  // rate of 0 as any rate, and ByteTimeUs as no time at all.
  const auto rate = [](std::uint32_t& to) {
    return Handler([&to](const std::string& v) {
      std::uint64_t n = 0;
      if (!ParseUnsigned(v, kMaxRate, n) || n == 0) return false;
      to = static_cast<std::uint32_t>(n);
      return true;
    });
  };
  // "N" or "N,N,...": places counted from 1.
  const auto places = [](std::vector<std::uint64_t>& to) {
    // For "3,7" the first pass finds the comma at 1 and reads "3"; the second starts at 2, finds
    // no comma, reads "7" and ends. An empty item, as in "3,,7" or "3,", fails in ParseUnsigned,
    // and a 0 fails because no place has that number. Items before a bad one have been added by
    // then.
    return Handler([&to](const std::string& v) {
      std::size_t from = 0;
      for (;;) {
        const std::size_t comma = v.find(',', from);
        std::uint64_t n = 0;
        // Without a comma the length is npos - from, which substr cuts to what is left.
        if (!ParseUnsigned(v.substr(from, comma - from), UINT64_MAX, n) || n == 0) return false;
        to.push_back(n);
        if (comma == std::string::npos) return true;
        from = comma + 1;
      }
    });
  };
  // Takes any text, an empty one included.
  const auto text = [](std::string& to) {
    return Handler([&to](const std::string& v) {
      to = v;
      return true;
    });
  };

  // Holds just the options that take a value; the switches are handled in the loop below. An
  // option added here needs its entry in SimUsage too.
  const std::map<std::string, Handler> valued = {
      {"--records", text(o.recordsFile)},
      {"--generate", Handler([&o](const std::string& v) {
         // A flag apart from the count, so --generate 0 still counts as given and still excludes
         // --records.
         o.generate = true;
         return ParseUnsigned(v, 10'000'000, o.generateCount);
       })},
      {"--length", Handler([&o](const std::string& v) {
         // Read into a 64-bit local, as ParseUnsigned needs one and generateLength is a size_t,
         // whose width depends on the platform. A length of 0 is accepted and gives empty records.
         std::uint64_t n = 0;
         if (!ParseUnsigned(v, kSimMaxLine - 4, n)) return false;
         o.generateLength = n;
         return true;
       })},
      {"--store", text(o.storeFile)},
      {"--capacity", count(c.capacity)},
      {"--dock", rate(c.dockRate)},
      {"--rate", rate(c.collectorRate)},
      {"--words", Handler([&c](const std::string& v) {
         // The match is exact, case included; any other word leaves c.words alone and fails.
         if (v == "both") {
           c.words = SimRequestWords::Both;
         } else if (v == "standard") {
           c.words = SimRequestWords::Standard;
         } else if (v == "metrologic") {
           c.words = SimRequestWords::Metrologic;
         } else {
           return false;
         }
         return true;
       })},
      {"--fifo", Handler([&o](const std::string& v) {
         std::uint64_t n = 0;
         // The range is 1 to 4096, tested before the cast to 32 bits.
         if (!ParseUnsigned(v, 4096, n) || n == 0) return false;
         o.fifoTrigger = static_cast<std::uint32_t>(n);
         return true;
       })},
      {"--lead", Handler([&c](const std::string& v) {
         std::uint64_t n = 0;
         // 13 is CR, the end of a line: as a lead byte it would cut the frame off right at its
         // start. The number may be hexadecimal, so 0x30 is the same as the default 48.
         if (!ParseUnsigned(v, 255, n) || n == 13) return false;
         c.leadByte = static_cast<std::uint8_t>(n);
         return true;
       })},
      {"--bad-reply", Handler([&c](const std::string& v) {
         // A CR inside the text would make the PC read one reply as two lines.
         if (v.find('\r') != std::string::npos) return false;
         c.badFrameReply = v;
         return true;
       })},
      {"--seed", count(f.seed)},
      {"--corrupt-frames", probability(f.corruptFrame)},
      {"--corrupt-frames-in", probability(f.corruptFrameIn)},
      {"--drop-in", probability(f.dropIn)},
      {"--drop-out", probability(f.dropOut)},
      {"--damage-in", probability(f.damageIn)},
      {"--damage-out", probability(f.damageOut)},
      {"--split-in", probability(f.splitIn)},
      {"--split-out", probability(f.splitOut)},
      {"--merge-in", probability(f.mergeIn)},
      {"--merge-out", probability(f.mergeOut)},
      {"--split-in-at", places(f.splitInAt)},
      {"--split-out-at", places(f.splitOutAt)},
      {"--merge-in-at", places(f.mergeInAt)},
      {"--merge-out-at", places(f.mergeOutAt)},
      {"--late", Handler([&f](const std::string& v) {
         std::uint64_t n = 0;
         // One hour at most. 0 turns the fault off, since Emit then skips it without a draw.
         if (!ParseUnsigned(v, 3'600'000, n)) return false;
         f.lateMs = static_cast<std::uint32_t>(n);
         return true;
       })},
      {"--late-prob", probability(f.lateProb)},
      {"--reply-delay", Handler([&f](const std::string& v) {
         std::uint64_t n = 0;
         // The same hour as for --late; with 0, Emit adds no delay and does not mark the reply
         // late for it.
         if (!ParseUnsigned(v, 3'600'000, n)) return false;
         f.replyDelayMs = static_cast<std::uint32_t>(n);
         return true;
       })},
      {"--handshake-text", Handler([&f](const std::string& v) {
         // Refused for the same reason as in --bad-reply: the answer has to stay one line.
         if (v.find('\r') != std::string::npos) return false;
         f.handshakeText = v;
         return true;
       })},
      {"--silent-after", optionalCount(f.silentAfter)},
      {"--full-after", optionalCount(f.fullAfter)},
      {"--corrupt-acks", probability(f.corruptAck)},
      {"--hangup-after", optionalCount(f.hangupAfter)},
      {"--sessions", count(o.sessions)},
      {"--idle-timeout", Handler([&o](const std::string& v) {
         double seconds = 0;
         // Fractions are allowed, up to a day: 1.5 becomes 1500 ms. llround rather than a plain
         // cast, so a product that lands just under a whole number does not lose a millisecond.
         if (!ParseNumber(v, 0, 86'400, seconds)) return false;
         o.idleTimeoutMs = static_cast<std::uint64_t>(std::llround(seconds * 1000));
         return true;
       })},
      {"--link", text(o.linkPath)},
      {"--device", Handler([&o](const std::string& v) {
         o.devicePath = v;
         // An empty path could not be told from the option left out, as both leave devicePath
         // empty.
         return !v.empty();
       })},
      {"--trace", text(o.traceFile)},
      {"--summary", text(o.summaryFile)},
  };

  // Takes "--name value" and "--name=value" alike; i moves one further when the value is an
  // argument of its own.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    // Splits at the first '=', so the value may hold more of them: "--handshake-text=A=B" gives
    // "A=B". Arguments without the two dashes are not split.
    if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      // Copied before name is cut, as the cut throws the value away.
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    // Switches take no value: "--pace=1" skips this block, is not in the table and ends as an
    // unknown option.
    if (!inlineValue) {
      if (name == "--help" || name == "-h") {
        // Parsing goes on, so a bad option after --help still makes the call fail.
        o.help = true;
        continue;
      }
      if (name == "--pace") {
        c.pace = true;
        continue;
      }
      if (name == "--no-handshake") {
        f.noHandshake = true;
        continue;
      }
    }
    const auto it = valued.find(name);
    if (it == valued.end()) {
      // Quotes the argument whole, with any "=value", because name may have been shortened.
      error = "unknown option " + args[i];
      return false;
    }
    if (!inlineValue) {
      // Tests inlineValue rather than an empty value, so "--store=" is a given, empty text and
      // does not swallow the next argument.
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: "--store --pace" names a file "--pace"
      // and sets no pacing.
      value = args[++i];
    }
    if (!it->second(value)) {
      error = "bad value for " + name + ": \"" + value + "\"";
      return false;
    }
  }
  // Checked after the loop, so the order of the two options does not matter.
  if (o.generate && !o.recordsFile.empty()) {
    error = "--records and --generate exclude each other";
    return false;
  }
  return true;
}

std::string SimUsage() {
  // The defaults are written out by hand: "default 60" here is the 60'000 ms in SimOptions, and
  // the two have to change together. The raw literal ends at the first closing parenthesis
  // followed directly by a double quote, so the text must not contain that pair.
  return R"(Usage: collector-sim [options]

A simulated data collector, with an optional IR dock, on a pseudo-terminal
(or on a terminal device, --device). Prints the path of the terminal's slave
side (or the device's) as the first line of stdout, answers the PC on it, and
at the end prints one line of key=value counts.

Records:
  --records FILE        records to deliver, one per line (CR LF, CR or LF)
  --generate COUNT      deliver COUNT generated records: number, comma, letters
  --length LEN          length of each generated record (default 20)
  --store FILE          write the records received, one per line with CR LF,
                        after every session and at the end
  --capacity N          answer FULL once N records are stored (default: none)

Line:
  --dock RATE           an IR dock listens for the probe byte 0x0F at RATE,
                        answers it, is programmed (0x07, digit, Q) and relays
                        at the programmed rate (before that at RATE)
  --rate RATE           without a dock, the collector's rate (default: any;
                        it then answers at the rate of the PC's last byte)
                        Bytes sent at another rate than the receiver's are lost.
                        The PC's rate is read from the terminal when its bytes
                        are taken (at once, as a rule): a PC that changes the
                        rate right after writing may have them judged at the
                        new rate. Closing the port is not such a change: bytes
                        written just before it count at the rate before.
  --words WHICH         request words accepted: both (default), standard
                        (GETD, METROL) or metrologic (READ, CIPHER)
  --lead BYTE           lead byte of the frames sent (default 48, "0")
  --bad-reply TEXT      reply to a frame failing its checksum (default NAK)
  --pace                each byte takes 10 bit times at the line's rate
  --fifo N              with --pace, hand the PC its bytes as a PC's UART
                        does: N at a time (its receive FIFO's trigger level),
                        or what has come when 4 byte times pass without
                        another (default 1: each byte when it is due)

Faults (reproducible from the seed; P is a probability from 0 to 1):
  --seed N              seed of every fault (default 1)
  --corrupt-frames P    alter one byte of a record frame sent
  --corrupt-frames-in P alter one byte of a record frame from the PC (it then
                        fails its checksum and gets the bad-frame reply)
  --drop-in P           lose a byte from the PC
  --drop-out P          lose a byte toward the PC
  --damage-in P         alter a byte from the PC to any other value (line
                        noise: it may become a CR or stop being one)
  --damage-out P        alter a byte toward the PC in the same way
  --split-in P          make a byte from the PC that is not a CR a CR: the
                        collector hears one line as two
  --split-out P         the same toward the PC
  --merge-in P          make a CR from the PC another byte: two lines heard
                        as one
  --merge-out P         the same toward the PC
  --split-in-at N[,N..] make the Nth byte from the PC a CR (counted from 1
                        over the run, as sent: the dock's bytes not counted)
  --split-out-at N[,N..] the same with the Nth byte toward the PC
  --merge-in-at N[,N..] make the Nth CR from the PC another byte
  --merge-out-at N[,N..] the same with the Nth CR toward the PC
  --late MS             start replies MS milliseconds late ...
  --late-prob P         ... with this probability (default 1)
  --reply-delay MS      a slow collector doing one thing at a time: each line
                        is taken up once the previous reply is out, and
                        answered MS milliseconds after that (lines sent
                        meanwhile wait and are answered in turn)
  --no-handshake        never answer a request word
  --handshake-text TEXT answer a request word with TEXT in place of ACK
  --silent-after N      after N records of a session, answer nothing more in it
  --full-after N        after N records stored in a session, answer FULL
  --corrupt-acks P      alter the ACK to a frame received
  --hangup-after N      after N records of a session, close the terminal
                        (N counts delivered records in a receive, stored ones
                        in a send; 0 means right after the handshake); with
                        --device the program ends and closes the device, which
                        hangs nothing up: pull the cable yourself

Program:
  --device PATH         serve the existing terminal device PATH (a USB
                        gadget's serial port such as /dev/ttyGS0, a UART
                        wired to the PC) instead of a pseudo-terminal of its
                        own. Such a device tells no rate and no close of the
                        PC's port: every byte counts as sent at the rate its
                        receiver listens at (the dock's own rate for the probe
                        and the programming after it, else the rate the
                        collector is relayed at, or --rate), no byte toward
                        the PC is lost to a wrong rate, and what the PC leaves
                        unread is not discarded when it closes its port
  --link PATH           make PATH a symbolic link to the slave side (with
                        --device, to the device)
  --sessions N          end after N sessions (ended by OVER or FULL);
                        default: no limit
  --idle-timeout SEC    end after SEC seconds without a byte from the PC
                        (default 60; 0: never)
  --trace FILE          write every line in and out, with times, to FILE
  --summary FILE        write the closing key=value line to FILE as well
  --help                this text

When the PC closes the port, the bytes it left unread are discarded and its
exclusive use of the port is released, as the last close of a real port would.

It also ends on SIGTERM or SIGINT. The summary begins with end=sessions,
end=idle, end=signal, end=hangup or end=error (the terminal failed). Exit
status 0, 1 on a failure to set up, of the terminal or to write a file, 2 on
a bad option.
)";
}
