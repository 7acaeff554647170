"""Scenarios on a UART (a 16550A as ttyS1, or a 16550 on a PCI card), the
far side a pseudo-terminal on the host."""

import os
import re

from vm_boot import Collector, SlowReader, isa_line, pci_line, boot
from vm_checks import (crlf_lines, few_frames_asked_again, log_lines, program_dir, settings,
                       sample_records, probe_lines)


def receive_scenario(ctx, collector_options, records, extra_checks):
    """A receive into dane.txt through the collector started with options."""
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    collector = Collector(ctx, ["--records", path, "--sessions", "1", "--idle-timeout", "60",
                                *collector_options])
    result = boot(ctx.dir, ctx.work,
                  "vm_run receive /w ./vendrix dane.txt,1\n"
                  "vm_file dane.txt /w/dane.txt\nvm_file log.txt /w/log.txt\n",
                  program_dir(settings()), isa_line(collector.tty))
    summary = collector.finish()
    extra_checks(result, summary, log_lines(result.files.get("log.txt")))
    return result


def scenario_receive_dock(ctx, checks):
    """Through the IR dock: probes at the four rates (the dock answers at
    115200), programs it, receives at 115200."""
    records = sample_records(25, "odbiór")

    def check(result, summary, log):
        checks.equal(result.exits.get("receive"), 0, "the program's exit code")
        checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file")
        checks.equal(log[-5:], probe_lines(115200) + ["Transmisja OK. Odczytano 25 rekordów"], "the log's end")
        for key, want in (("end", "sessions"), ("dock_probes", "1"), ("dock_programs", "1"),
                          ("line_rate", "115200"), ("records_delivered", "25")):
            checks.equal(summary.get(key), want, "collector " + key)
        few_frames_asked_again(checks, summary)

    return receive_scenario(ctx, ["--dock", "115200"], records, check)


def scenario_send_no_dock(ctx, checks):
    """A send without a dock: four probes unanswered, then the records."""
    base = sample_records(40, "wysyłka")
    store = os.path.join(ctx.work, "store.txt")
    collector = Collector(ctx, ["--store", store, "--sessions", "1", "--idle-timeout", "60"])
    files = program_dir(settings())
    files["w/baza.txt"] = crlf_lines(base)
    result = boot(ctx.dir, ctx.work,
                  "vm_run send /w ./vendrix-send baza.txt,1\nvm_file log.txt /w/log.txt\n",
                  files, isa_line(collector.tty))
    summary = collector.finish()
    log = log_lines(result.files.get("log.txt"))
    checks.equal(result.exits.get("send"), 0, "the program's exit code")
    checks.equal(log[-6:], probe_lines() + ["INFO: Nie wykryto doku IR", "Transmisja OK. Wysłano 40 rekordów"],
                 "the log's end")
    with open(store, "rb") as f:
        checks.equal(f.read(), crlf_lines(base), "the collector's store")
    for key, want in (("end", "sessions"), ("records_stored", "40"), ("duplicates", "0"),
                      ("resends_in", "0"), ("bad_frames", "0")):
        checks.equal(summary.get(key), want, "collector " + key)
    return result


def scenario_hangup(ctx, checks):
    """The collector hangs up after 10 of 30 records. A UART sees no hang-up
    of a three-wire line, only silence: the receive ends at its retry limit,
    with what arrived before."""
    records = sample_records(30, "przerwa")

    def check(result, summary, log):
        checks.equal(result.exits.get("receive"), 1, "the program's exit code")
        checks.equal(result.files.get("dane.txt"), crlf_lines(records[:10]), "the data file")
        checks.equal(log[-3:-1], ["ERR: Błąd powtórzeń. Rekord nr: 11", "INFO: Kolektor przestał odpowiadać"],
                     "the log's error and why")
        checks.equal(log[-1:][0].startswith("INFO: Zapisano 10 rekordów w ") if log else False, True,
                     "the log's last line names what was saved")
        checks.equal(summary.get("end"), "hangup", "collector end")
        checks.equal(summary.get("records_delivered"), "10", "collector records_delivered")

    return receive_scenario(ctx, ["--dock", "9600", "--hangup-after", "10"], records, check)


def scenario_held_port(ctx, checks):
    """A second opener of a held port: refused without a byte on the line;
    once the holder lets go, the same receive goes through."""
    records = sample_records(5, "zajęty")
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    collector = Collector(ctx, ["--records", path, "--dock", "9600", "--sessions", "1",
                                "--idle-timeout", "60"])
    files = program_dir(settings())
    files["w/dane.txt"] = b"old\r\n"
    result = boot(ctx.dir, ctx.work, """
mkfifo /tmp/hold
/opt/vm_guest_tests hold /dev/ttyS1 </tmp/hold >/tmp/holder.out 2>&1 &
exec 3>/tmp/hold
vm_await held /tmp/holder.out
vm_run refused /w ./vendrix dane.txt,1
vm_file refused.log /w/log.txt
vm_file refused.dane /w/dane.txt
vm_file refused.bak /w/dane.txt.bak
exec 3>&-
wait
vm_run receive /w ./vendrix dane.txt,1
vm_file dane.txt /w/dane.txt
vm_file log.txt /w/log.txt
""", files, isa_line(collector.tty))
    summary = collector.finish()
    checks.equal(result.exits.get("refused"), 4, "the refused program's exit code (the port busy)")
    # The error, then why, on the real driver; then where the old records went.
    checks.equal(log_lines(result.files.get("refused.log"))[-3:],
                 ["ERR: Błąd otwarcia portu.", "INFO: COM1 = /dev/ttyS1: port jest zajęty przez inny program",
                  "INFO: Poprzedni plik danych zachowano jako /w/dane.txt.bak"],
                 "the refused program's log")
    # A receive that gets no records writes the data file empty, keeping
    # the old one beside it.
    checks.equal(result.files.get("refused.dane"), b"", "the data file after the refusal")
    checks.equal(result.files.get("refused.bak"), b"old\r\n", "the old data file kept")
    checks.equal(result.exits.get("receive"), 0, "the exit code once the port is free")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file once the port is free")
    # The collector heard the second program only.
    for key, want in (("end", "sessions"), ("dock_probes", "1"), ("handshakes", "1"),
                      ("records_delivered", "5")):
        checks.equal(summary.get(key), want, "collector " + key)
    return result


# How late every reply of the collector starts, in ms: past the reply
# windows that a poll count alone gave (about 50 ms in a send, 66 ms in a
# receive), well within those that a Windows tick gives (about 0.8 s and
# 0.17 s), with room for a guest slowed down by a busy host.
LATE_MS = 100


def scenario_late(ctx, checks):
    """A collector whose every reply starts late: a send and a receive, each
    record once."""
    base = sample_records(8, "późno")
    records = sample_records(8, "spóźniony")
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    store = os.path.join(ctx.work, "store.txt")
    collector = Collector(ctx, ["--records", path, "--store", store, "--dock", "9600", "--sessions", "2",
                                "--idle-timeout", "60", "--late", str(LATE_MS), "--late-prob", "1"])
    files = program_dir(settings())
    files["w/baza.txt"] = crlf_lines(base)
    result = boot(ctx.dir, ctx.work,
                  "vm_run send /w ./vendrix-send baza.txt,1\nvm_file send.log /w/log.txt\n"
                  "vm_run receive /w ./vendrix dane.txt,1\nvm_file receive.log /w/log.txt\n"
                  "vm_file dane.txt /w/dane.txt\n",
                  files, isa_line(collector.tty))
    summary = collector.finish()
    checks.equal(result.exits.get("send"), 0, "the send's exit code")
    checks.equal(log_lines(result.files.get("send.log"))[-1:], ["Transmisja OK. Wysłano 8 rekordów"],
                 "the send's log")
    with open(store, "rb") as f:
        checks.equal(f.read(), crlf_lines(base), "the collector's store")
    checks.equal(result.exits.get("receive"), 0, "the receive's exit code")
    checks.equal(log_lines(result.files.get("receive.log"))[-1:], ["Transmisja OK. Odczytano 8 rekordów"],
                 "the receive's log")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file")
    for key, want in (("end", "sessions"), ("records_stored", "8"), ("duplicates", "0"), ("resends_in", "0"),
                      ("records_delivered", "8")):
        checks.equal(summary.get(key), want, "collector " + key)
    # Windows of the old length asked for every frame again.
    few_frames_asked_again(checks, summary)
    return result


def scenario_port(ctx, checks):
    """The port test program in the guest (guest_port_test.cpp), with a slow
    reader on the far side of the line."""
    peer = SlowReader()
    try:
        result = boot(ctx.dir, ctx.work,
                      "/opt/vm_guest_tests --gtest_color=no\necho \"@vm exit port $?\"\n", {}, isa_line(peer.tty),
                      peer)
        peer.finish()
    finally:
        peer.close()
    checks.equal(result.exits.get("port"), 0, "the port tests' exit code")
    passed = [int(m.group(1)) for m in (re.match(r"\[  PASSED  \] (\d+) tests?\.$", line)
                                        for line in result.lines) if m]
    ran = sum(1 for line in result.lines if line.startswith("[       OK ] "))
    checks.true(passed == [ran] and ran > 0, "the port tests did not all run and pass")
    checks.true(peer.expected is not None, "the guest never asked for the drain")
    if peer.expected is not None:
        checks.equal(len(peer.got), peer.expected, "bytes that reached the far side")
        pattern = bytes(i % 251 for i in range(len(peer.got)))
        checks.true(bytes(peer.got) == pattern, "the bytes on the far side are not the ones written, in order")
    return result


def scenario_pci(ctx, checks):
    """A 16550 on a PCI card (8250_pci, ttyS1): one receive through the dock."""
    records = sample_records(20, "pci")
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    collector = Collector(ctx, ["--records", path, "--dock", "57600", "--sessions", "1", "--idle-timeout", "60"])
    result = boot(ctx.dir, ctx.work,
                  "echo \"@vm driver $(basename $(readlink /sys/class/tty/ttyS1/device/driver))\"\n"
                  "vm_run receive /w ./vendrix dane.txt,1\n"
                  "vm_file dane.txt /w/dane.txt\nvm_file log.txt /w/log.txt\n",
                  program_dir(settings()), pci_line(collector.tty))
    summary = collector.finish()
    checks.true("@vm driver serial" in result.lines, "ttyS1 is not on the PCI card's driver")
    checks.equal(result.exits.get("receive"), 0, "the program's exit code")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file")
    checks.equal(log_lines(result.files.get("log.txt"))[-4:],
                 probe_lines(57600) + ["Transmisja OK. Odczytano 20 rekordów"], "the log's end")
    for key, want in (("end", "sessions"), ("dock_programs", "1"), ("records_delivered", "20")):
        checks.equal(summary.get(key), want, "collector " + key)
    return result
