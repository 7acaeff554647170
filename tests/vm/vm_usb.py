"""Scenarios over USB: the FTDI adapter (ttyUSB0), and the guest as its own
host and device (ttyACM0 on the serial gadget); cables pulled and put
back."""

import os
import re

from vm_prepare import ACM_MODULES
from vm_boot import Collector, Plugger, usb_line, usb_settings, rates_asked, boot, Link
from vm_checks import (MAY_HOLD, crlf_lines, few_frames_asked_again, log_lines, program_dir,
                       settings, sample_records, probe_lines)


def check_pulled_log(checks, result, run, port):
    """The log of a run whose cable was pulled: its error, the device gone
    and, after a receive, what it saved and where the old file went."""
    gone = f"INFO: COM1 = {port}: urządzenie zostało odłączone lub przestało działać"
    after = [] if run.endswith("send") else [
        f"INFO: Zapisano {PULLED_AFTER} rekordów w /w/dane.txt",
        "INFO: Poprzedni plik danych zachowano jako /w/dane.txt.bak"]
    log = log_lines(result.files.get(run + ".log"))
    end = len(log) - len(after)
    # A send cut off after its frame went may have had it stored: said.
    if end >= 2 and log[end - 2].startswith(MAY_HOLD):
        del log[end - 2]
        end -= 1
    checks.true(end >= 2 and log[end - 2].startswith("ERR: ") and log[end - 1] == gone and log[end:] == after,
                f"the {run} log ends with an error, the device gone and what was saved: {log[-4:]}")


def check_line_settings(checks, asked, rates, what):
    """The rates the program asked of the adapter, in order, and 8 data
    bits, no parity, one stop bit whenever it set the frame."""
    checks.equal(rates_asked(asked), rates, f"the rates asked of the adapter ({what})")
    frames = {value for kind, value in asked if kind == "data"}
    checks.equal(frames, {("N", 8, 1)}, f"the frames asked of the adapter ({what})")


USB_PORT = "/dev/ttyUSB0"
LATENCY = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer"


def scenario_usb(ctx, checks):
    """Through the FTDI driver: a receive through the dock and a send
    without it (each with a collector of its own on a new adapter), the line settings
    read from qemu's trace; while the receive holds the port the driver has
    low latency (latency timer 1), and after it the timer is back at 16."""
    records = sample_records(25, "usb odbiór")
    base = sample_records(30, "usb wysyłka")
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    # Its terminal stays open after the session (closing it would unplug the
    # adapter before the guest reads the timer back): ended on replug.
    collector = Collector(ctx, ["--records", path, "--dock", "38400", "--sessions", "0", "--idle-timeout", "60"])
    trace = os.path.join(ctx.work, "qemu.trace")
    plugger = Plugger(ctx, os.path.join(ctx.work, "monitor"), trace, first=collector)
    files = program_dir(settings(device=USB_PORT))
    files["w/baza.txt"] = crlf_lines(base)
    store = os.path.join(ctx.work, "store.txt")
    plugger.next_collectors.append(["--store", store, "--sessions", "1", "--idle-timeout", "60"])
    result = boot(ctx.dir, ctx.work, f"""
vm_usb
# The driver's files come a moment after the device: try until it takes.
n=0
until ( echo 16 >{LATENCY} ) 2>/dev/null && [ "$(cat {LATENCY})" = 16 ]; do
  n=$((n + 1))
  [ $n -le 1000 ] || break
  usleep 10000
done
echo "@vm latency before $(cat {LATENCY}) $(/opt/vm_guest_tests flags {USB_PORT})"
(cd /w && ./vendrix dane.txt,1 </dev/null >/tmp/receive.out 2>&1; echo $? >/tmp/receive.code) &
n=0
until [ "$(cat {LATENCY})" = 1 ] || [ -f /tmp/receive.code ] || [ $n -gt 2000 ]; do usleep 5000; n=$((n + 1)); done
echo "@vm latency held $(cat {LATENCY}) $(/opt/vm_guest_tests flags {USB_PORT})"
wait
echo "@vm exit receive $(cat /tmp/receive.code)"
echo "@vm latency after $(cat {LATENCY}) $(/opt/vm_guest_tests flags {USB_PORT})"
vm_file dane.txt /w/dane.txt
vm_file receive.log /w/log.txt
echo "@vm peer replug"
vm_await_path {USB_PORT} gone
vm_await_path {USB_PORT}
vm_run send /w ./vendrix-send baza.txt,1
vm_file send.log /w/log.txt
""", files, usb_line(collector.tty, trace), plugger, plugger.socket)
    summary = collector.finish()
    checks.equal(result.exits.get("receive"), 0, "the receive's exit code")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file")
    checks.equal(log_lines(result.files.get("receive.log"))[-3:],
                 probe_lines(38400) + ["Transmisja OK. Odczytano 25 rekordów"], "the receive's log")
    for key, want in (("end", "signal"), ("sessions_done", "1"), ("dock_probes", "1"), ("dock_programs", "1"),
                      ("line_rate", "115200"), ("records_delivered", "25")):
        checks.equal(summary.get(key), want, "receive collector " + key)
    latency = {m.group(1): m.group(2) for m in (re.match(r"@vm latency (\w+) (.*)$", l) for l in result.lines) if m}
    checks.equal(latency, {"before": "16 low_latency=0", "held": "1 low_latency=1", "after": "16 low_latency=0"},
                 "the latency timer and the low-latency flag")
    checks.equal(result.exits.get("send"), 0, "the send's exit code")
    checks.equal(log_lines(result.files.get("send.log"))[-6:],
                 probe_lines() + ["INFO: Nie wykryto doku IR", "Transmisja OK. Wysłano 30 rekordów"], "the send's log")
    with open(store, "rb") if os.path.exists(store) else open(os.devnull, "rb") as f:
        checks.equal(f.read(), crlf_lines(base), "the collector's store")
    send_summary = plugger.finish()
    checks.equal([c.get("records_stored") for c in send_summary], ["30"], "send collector records_stored")
    adapters = usb_settings(trace, plugger.marks)
    checks.equal(len(adapters), 2, "adapters in qemu's trace")
    if len(adapters) == 2:
        # The tty's own 9600 on opening, then: the probes up to the dock's
        # answer and the target rate; the four probes, and the target rate,
        # the same as the last probe's.
        check_line_settings(checks, adapters[0], [9600, 38400, 115200], "receive")
        check_line_settings(checks, adapters[1], [9600, 38400, 57600, 115200], "send")
    return result


# The records before the cable is pulled, in each direction.
PULLED_AFTER = 10


def scenario_usb_unplug(ctx, checks):
    """The cable pulled (the collector's pseudo-terminal closed) in the
    middle of a receive, then of a send: each run ends by itself, at once,
    saying the device went away, and leaves no half-written data file; the
    adapter plugged back in, a receive in the same guest goes through."""
    records = sample_records(30, "wyrwany")
    base = sample_records(30, "wyrwany")
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    collector = Collector(ctx, ["--records", path, "--dock", "9600", "--sessions", "1", "--idle-timeout", "60",
                                "--hangup-after", str(PULLED_AFTER)])
    plugger = Plugger(ctx, os.path.join(ctx.work, "monitor"))
    store = os.path.join(ctx.work, "store.txt")
    plugger.next_collectors.append(["--store", store, "--sessions", "1", "--idle-timeout", "60",
                                    "--hangup-after", str(PULLED_AFTER)])
    plugger.next_collectors.append(["--records", path, "--sessions", "1", "--idle-timeout", "60"])
    files = program_dir(settings(device=USB_PORT))
    files["w/baza.txt"] = crlf_lines(base)
    files["w/dane.txt"] = b"old\r\n"
    result = boot(ctx.dir, ctx.work, f"""
vm_usb
vm_run pulled-receive /w ./vendrix dane.txt,1
vm_file pulled-receive.log /w/log.txt
vm_file pulled-dane.txt /w/dane.txt
echo "@vm peer replug"
vm_await_path {USB_PORT} gone
vm_await_path {USB_PORT}
vm_run pulled-send /w ./vendrix-send baza.txt,1
vm_file pulled-send.log /w/log.txt
echo "@vm peer replug"
vm_await_path {USB_PORT} gone
vm_await_path {USB_PORT}
vm_run receive /w ./vendrix dane.txt,1
vm_file receive.log /w/log.txt
vm_file dane.txt /w/dane.txt
""", files, usb_line(collector.tty, os.path.join(ctx.work, "qemu.trace")), plugger, plugger.socket)
    summary = collector.finish()
    later = plugger.finish()
    for run in ("pulled-receive", "pulled-send"):
        checks.equal(result.exits.get(run), 1, f"the {run} exit code")
        check_pulled_log(checks, result, run, USB_PORT)
        took = [float(m.group(1)) for m in (re.match(rf"@vm took {run} (\S+) s$", l) for l in result.lines) if m]
        # A receive's window and a few seconds; the send's records at 9600 are quick too.
        checks.true(took and took[0] < 10, f"the {run} took {took} s")
    # A failed receive keeps what arrived before the failure, written whole.
    checks.equal(result.files.get("pulled-dane.txt"), crlf_lines(records[:PULLED_AFTER]),
                 "the data file after the pulled receive")
    checks.equal(summary.get("end"), "hangup", "the first collector's end")
    with open(store, "rb") if os.path.exists(store) else open(os.devnull, "rb") as f:
        checks.equal(f.read(), crlf_lines(base[:PULLED_AFTER]), "the store of the pulled send")
    checks.equal([c.get("end") for c in later], ["hangup", "sessions"], "the later collectors' ends")
    checks.equal(result.exits.get("receive"), 0, "the exit code once plugged back")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file once plugged back")
    # The records of the pulled receive kept before they were replaced.
    log = log_lines(result.files.get("receive.log"))
    checks.equal(log[-2:-1], ["Transmisja OK. Odczytano 30 rekordów"], "the log once plugged back")
    checks.true(log[-1:] and log[-1].startswith("INFO: Poprzedni plik danych zachowano jako "),
                f"the log's last line once plugged back: {log[-1:]}")
    return result


ACM_PORT = "/dev/ttyACM0"
GADGET_PORT = "/dev/ttyGS0"


def guest_collector(name, options):
    """Shell lines that start collector-sim in the guest on the gadget's side
    and wait until it serves it; its pid in $name. Its output (the summary
    last) and its trace come back as the files name.out and name.trace."""
    return (f"/opt/collector-sim --device {GADGET_PORT} {' '.join(options)} --trace /tmp/{name}.trace "
            f">/tmp/{name}.out 2>&1 &\n{name}=$!\nvm_await {GADGET_PORT} /tmp/{name}.out\n")


def guest_collector_end(name):
    return f"wait ${name}\nvm_file {name}.out /tmp/{name}.out\nvm_file {name}.trace /tmp/{name}.trace\n"


def guest_summary(result, name):
    """A guest collector's closing key=value line."""
    lines = (result.files.get(name + ".out") or b"").decode(errors="replace").strip().splitlines()
    return dict(kv.split("=", 1) for kv in lines[-1].split() if "=" in kv) if lines else {}


def check_acm_boot(checks, result):
    """The modules loaded, and the kernel and modules said in the log."""
    kernel = next((l[len("@vm kernel "):] for l in result.lines if l.startswith("@vm kernel ")), None)
    modules = next((l[len("@vm modules "):].split() for l in result.lines if l.startswith("@vm modules ")), [])
    print(f"vm: kernel {kernel}, modules loaded: {' '.join(modules)}")
    checks.true(not any(l.startswith("@vm insmod ") for l in result.lines), "a module did not load")
    for module in ACM_MODULES:
        checks.true(module.replace("-", "_") in modules, f"module {module} not loaded")


def acm_settings():
    return settings(device=ACM_PORT)


def scenario_acm(ctx, checks):
    """On cdc-acm (ttyACM0), the collector inside the guest on the gadget's
    ttyGS0: --ports names the device by its USB identity; the low-latency
    request is refused and nothing says so; a receive through the dock (a
    USB line carries no rate: the dock answers the first probe) and a send
    without it, each leaving the line at its rate, 8N1, raw;
    while the send holds the port a second program is refused; with no
    one serving the gadget the transmit-empty wait ends all the same."""
    records = sample_records(25, "acm odbiór")
    base = sample_records(30, "acm wysyłka")
    files = program_dir(acm_settings())
    files["r/records.txt"] = crlf_lines(records)
    files["w2/vendrix-send"] = Link("/opt/vendrix/vendrix-send")
    files["w2/maltor.ini"] = acm_settings()
    files["w2/baza.txt"] = crlf_lines(base)
    files["w3/vendrix"] = Link("/opt/vendrix/vendrix")
    files["w3/maltor.ini"] = acm_settings()
    files["w3/dane.txt"] = b"old\r\n"
    result = boot(ctx.dir, ctx.work, f"""
vm_acm
vm_run ports /w ./vendrix --ports
echo "@vm lowlatency $(/opt/vm_guest_tests lowlatency {ACM_PORT}) $(/opt/vm_guest_tests flags {ACM_PORT})"
# No one has opened the gadget's side yet: what the port writes is never taken.
/opt/vm_guest_tests stuck {ACM_PORT}
{guest_collector("c1", ["--records", "/r/records.txt", "--dock", "38400", "--sessions", "1"])}
vm_run receive /w ./vendrix dane.txt,1
{guest_collector_end("c1")}
echo "@vm line receive $(/opt/vm_guest_tests line {ACM_PORT})"
vm_file dane.txt /w/dane.txt
vm_file receive.log /w/log.txt
# A collector slow to answer holds the send long enough for a second program.
{guest_collector("c2", ["--store", "/tmp/store.txt", "--sessions", "1", "--reply-delay", "100"])}
(cd /w2 && ./vendrix-send baza.txt,1 </dev/null >/tmp/send.out 2>&1; echo $? >/tmp/send.code) &
vm_await "$(printf 'INFO: Nie wykryto doku IR\r')" /w2/log.txt
vm_run second /w3 ./vendrix dane.txt,1
echo "@vm send running $([ -f /tmp/send.code ] && echo no || echo yes)"
wait $!
echo "@vm exit send $(cat /tmp/send.code)"
{guest_collector_end("c2")}
echo "@vm line send $(/opt/vm_guest_tests line {ACM_PORT})"
vm_file send.log /w2/log.txt
vm_file store.txt /tmp/store.txt
vm_file second.log /w3/log.txt
vm_file second.dane /w3/dane.txt
""", files, [])
    check_acm_boot(checks, result)
    ports = (result.files.get("ports.out") or b"").decode("cp1250", errors="replace").splitlines()
    entry = ports[ports.index(f"{ACM_PORT}: COM1 (set in the settings)") + 1] \
        if f"{ACM_PORT}: COM1 (set in the settings)" in ports else ""
    checks.true(re.fullmatch(r"    USB 0525:a4a7 .*Gadget Serial.*, driver cdc_acm", entry) is not None,
                f"--ports: {ACM_PORT} with its USB identity and driver, got {entry!r}")
    checks.equal(result.exits.get("ports"), 0, "the exit code of --ports")
    lowlatency = next((l for l in result.lines if l.startswith("@vm lowlatency ")), None)
    checks.equal(lowlatency, "@vm lowlatency refused low_latency=0", "cdc-acm's answer to the low-latency request")

    summary = guest_summary(result, "c1")
    checks.equal(result.exits.get("receive"), 0, "the receive's exit code")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file")
    # The refusal is not the user's business: no INFO or ERR line, in the
    # log or on the console.
    log = log_lines(result.files.get("receive.log"))
    checks.equal(log[-2:], probe_lines(9600) + ["Transmisja OK. Odczytano 25 rekordów"], "the receive's log")
    said = log + (result.files.get("receive.out") or b"").decode("cp1250", errors="replace").splitlines()
    checks.equal([l for l in said if "INFO" in l or "ERR" in l], [], "what the receive said beyond the transfer")
    for key, want in (("end", "sessions"), ("dock_probes", "1"), ("dock_programs", "1"),
                      ("line_rate", "115200"), ("records_delivered", "25")):
        checks.equal(summary.get(key), want, "receive collector " + key)
    few_frames_asked_again(checks, summary)
    lines = {m.group(1): m.group(2) for m in (re.match(r"@vm line (\w+) (.*)$", l) for l in result.lines) if m}
    checks.equal(lines, {"receive": "115200 8N1 raw", "send": "115200 8N1 raw"}, "the line cdc-acm keeps")

    summary = guest_summary(result, "c2")
    checks.equal(result.exits.get("send"), 0, "the send's exit code")
    checks.equal(log_lines(result.files.get("send.log"))[-6:],
                 probe_lines() + ["INFO: Nie wykryto doku IR", "Transmisja OK. Wysłano 30 rekordów"],
                 "the send's log")
    checks.equal(result.files.get("store.txt"), crlf_lines(base), "the collector's store")
    for key, want in (("end", "sessions"), ("records_stored", "30"), ("duplicates", "0"), ("bad_frames", "0")):
        checks.equal(summary.get(key), want, "send collector " + key)
    checks.true("@vm send running yes" in result.lines, "the send had ended before the second program was done")
    checks.true(result.exits.get("second", 0) != 0, "the second program's exit code")
    checks.equal(log_lines(result.files.get("second.log"))[-3:],
                 ["ERR: Błąd otwarcia portu.", f"INFO: COM1 = {ACM_PORT}: port jest zajęty przez inny program",
                  "INFO: Poprzedni plik danych zachowano jako /w3/dane.txt.bak"], "the second program's log")
    checks.equal(result.files.get("second.dane"), b"", "the second program's data file")
    # A device that takes nothing: the first transmit-empty wait gives up
    # after about 5 s (a plain drain would wait for ever), the next at once.
    stuck = [tuple(int(x) for x in m.groups()) for m in (re.match(r"@vm stuck (\d) (\d) (\d+)$", l)
                                                         for l in result.lines) if m]
    checks.true(len(stuck) == 3 and all(ok == 0 for _, ok, _ in stuck) and 4500 <= stuck[0][2] <= 15000
                and all(ms < 1000 for _, _, ms in stuck[1:]),
                f"transmit-empty waits on a device that takes nothing: {stuck}")
    return result


def scenario_acm_unplug(ctx, checks):
    """On cdc-acm, the gadget unbound from the dummy controller (the cable
    pulled) after 10 records of a receive, then of a send (the collector
    inside the guest has stopped there): each run ends by itself within
    seconds of the pull, names the vanished device, and the receive saves the
    10 records whole; the gadget bound again, a receive goes through."""
    records = sample_records(30, "acm wyrwany")
    base = sample_records(30, "acm wyrwany")
    files = program_dir(acm_settings())
    files["r/records.txt"] = crlf_lines(records)
    files["w/baza.txt"] = crlf_lines(base)
    files["w/dane.txt"] = b"old\r\n"
    pulled = []
    for run, command, options in (
            ("pulled-receive", "./vendrix dane.txt,1", ["--records", "/r/records.txt", "--dock", "9600"]),
            ("pulled-send", "./vendrix-send baza.txt,1", ["--store", "/tmp/store.txt"])):
        pulled.append(f"""
{guest_collector(run + "-c", options + ["--sessions", "1", "--hangup-after", str(PULLED_AFTER)])}
(cd /w && {command} </dev/null >/tmp/{run}.out 2>&1; echo $? >/tmp/{run}.code) &
program=$!
wait ${run.replace("-", "_")}_c
read -r start _ </proc/uptime
vm_gadget unbind
wait $program
read -r end _ </proc/uptime
echo "@vm exit {run} $(cat /tmp/{run}.code)"
echo "@vm took {run} $(awk "BEGIN {{ print $end - $start }}") s"
vm_file {run}.out /tmp/{run}.out
vm_file {run}.c.out /tmp/{run}-c.out
vm_file {run}.log /w/log.txt
vm_await_path {ACM_PORT} gone
vm_gadget bind
vm_await_path {GADGET_PORT}
vm_await_path {ACM_PORT}
""".replace(f"{run}-c=$!", f"{run.replace('-', '_')}_c=$!"))
    result = boot(ctx.dir, ctx.work, f"""
vm_acm
{pulled[0]}
vm_file pulled-dane.txt /w/dane.txt
vm_file pulled-dane.bak /w/dane.txt.bak
{pulled[1]}
vm_file store.txt /tmp/store.txt
{guest_collector("c3", ["--records", "/r/records.txt", "--dock", "9600", "--sessions", "1"])}
vm_run receive /w ./vendrix dane.txt,1
{guest_collector_end("c3")}
vm_file receive.log /w/log.txt
vm_file dane.txt /w/dane.txt
""", files, [])
    check_acm_boot(checks, result)
    for run in ("pulled-receive", "pulled-send"):
        checks.true(result.exits.get(run, 0) != 0, f"the {run} exit code: {result.exits.get(run)}")
        check_pulled_log(checks, result, run, ACM_PORT)
        took = [float(m.group(1)) for m in (re.match(rf"@vm took {run} (\S+) s$", l) for l in result.lines) if m]
        checks.true(took and took[0] < 5, f"the {run} took {took} s after the pull")
        summary = guest_summary(result, run + ".c")
        checks.equal(summary.get("end"), "hangup", f"the {run} collector's end")
    checks.equal(result.files.get("pulled-dane.txt"), crlf_lines(records[:PULLED_AFTER]),
                 "the data file after the pulled receive")
    checks.equal(result.files.get("pulled-dane.bak"), b"old\r\n", "the old data file kept")
    checks.equal(result.files.get("store.txt"), crlf_lines(base[:PULLED_AFTER]), "the store of the pulled send")
    checks.equal(result.exits.get("receive"), 0, "the exit code once the gadget is back")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file once the gadget is back")
    # The records of the pulled receive kept before they were replaced.
    log = log_lines(result.files.get("receive.log"))
    checks.equal(log[-2:-1], ["Transmisja OK. Odczytano 30 rekordów"], "the log once the gadget is back")
    checks.true(log[-1:] and log[-1].startswith("INFO: Poprzedni plik danych zachowano jako "),
                f"the log's last line once the gadget is back: {log[-1:]}")
    checks.equal(guest_summary(result, "c3").get("end"), "sessions", "the last collector's end")
    return result
