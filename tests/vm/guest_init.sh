#!/bin/busybox sh
# The guest's first process (/init): runs the scenario's steps (/scenario.sh,
# written by vm_scenarios.py), reports on the console in "@vm" lines that the
# host reads, and powers the machine off. Should it end any other way, the
# kernel panics and qemu (-no-reboot, panic=-1) stops all the same.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys

# vm_file NAME PATH: the file's bytes in base64 on one line, "-" when there
# is no such file.
vm_file() {
  if [ -f "$2" ]; then
    echo "@vm file $1 $(base64 -w 0 "$2")"
  else
    echo "@vm file $1 -"
  fi
}

# vm_run NAME DIR COMMAND...: runs the command in DIR; reports its exit code,
# its time and, as the file NAME.out, what it wrote on its console.
vm_run() {
  name=$1
  dir=$2
  shift 2
  read -r start _ </proc/uptime
  (cd "$dir" && "$@" </dev/null >"/tmp/$name.out" 2>&1)
  code=$?
  read -r end _ </proc/uptime
  echo "@vm exit $name $code"
  echo "@vm took $name $(awk "BEGIN { print $end - $start }") s"
  vm_file "$name.out" "/tmp/$name.out"
}

# vm_await TEXT FILE: waits (up to 20 s) until FILE holds a line TEXT.
vm_await() {
  n=0
  until grep -qx "$1" "$2" 2>/dev/null; do
    n=$((n + 1))
    [ $n -le 2000 ] || { echo "@vm timeout $1"; return 1; }
    usleep 10000
  done
}

# vm_usb: loads the USB host and FTDI drivers (/lib/modules/order lists
# them, each after what it needs) and waits for the adapter's ttyUSB0.
vm_usb() {
  while read -r module; do
    insmod "/lib/modules/$module.ko" || echo "@vm insmod $module failed"
  done </lib/modules/order
  vm_await_path /dev/ttyUSB0
}

# vm_acm: the guest as its own USB host and device: the dummy controller,
# the serial gadget on it (ttyGS0, the collector's side) and cdc-acm on the
# host's side (ttyACM0, the program's); says which kernel and modules.
vm_acm() {
  echo "@vm kernel $(uname -r)"
  while read -r module; do
    insmod "/lib/modules/$module.ko" || echo "@vm insmod $module failed"
  done </lib/modules/acm.order
  echo "@vm modules $(cut -d ' ' -f 1 /proc/modules | sort | tr '\n' ' ')"
  vm_await_path /dev/ttyGS0
  vm_await_path /dev/ttyACM0
}

# vm_gadget unbind|bind: the serial gadget taken off the dummy controller
# (its module removed: the host side sees the device unplugged, ttyGS0 goes)
# or put back on it (a new device for the host, a new ttyGS0). Pulling only
# the gadget's pull-up (soft_connect) leaves dummy_hcd unable to enumerate it
# again.
vm_gadget() {
  if [ "$1" = unbind ]; then
    rmmod g_serial || echo "@vm rmmod g_serial failed"
  else
    insmod /lib/modules/g_serial.ko || echo "@vm insmod g_serial failed"
  fi
}

# vm_await_path PATH [gone]: waits (up to 60 s of the guest's clock) until
# PATH is there (or gone); on a time-out the kernel's USB messages say why.
vm_await_path() {
  read -r since _ </proc/uptime
  while if [ "$2" = gone ]; then [ -e "$1" ]; else [ ! -e "$1" ]; fi; do
    read -r now _ </proc/uptime
    if [ "${now%.*}" -gt $((${since%.*} + 60)) ]; then
      echo "@vm timeout $1 $2"
      dmesg | grep -i -E 'usb|xhci|ftdi|acm|gadget|udc' | tail -20
      return 1
    fi
    usleep 10000
  done
}

echo "@vm start"
. /scenario.sh
echo "@vm done"
poweroff -f
