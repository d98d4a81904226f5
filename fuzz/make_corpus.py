#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers: short scripts built from the protocol's valid
frames (every request to dispenser 1, every reply of dispenser 1 with nozzle 1) and a few
complete exchanges. The op codes are those documented at the top of fuzz_dispenser.cpp,
fuzz_console.cpp and fuzz_monitor.cpp. Run it again after changing the script format; the output
is deterministic."""

import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(body):
    check = 0
    for c in body.encode("utf-8"):
        check ^= c
    return b"\x02" + body.encode("utf-8") + bytes([check])


def deliver(f):
    return bytes([0x00, len(f)]) + f


# Dispenser script ops.
D_OPEN = bytes([0x04])
D_NOZZLE = bytes([0x03])
D_ADVANCE = [1, 5, 10, 24, 25, 26, 30, 50, 100, 300, 500, 1000, 3000, 9000, 10000, 60000]


def d_advance(ms):
    return bytes([0x02 | (D_ADVANCE.index(ms) << 4)])


def d_request(body):
    # The frame, then 26 ms of silence so that it ends.
    return deliver(frame(body)) + d_advance(26)


REQUESTS = {
    "S": "01S", "V": "01V1;000900;0250", "M": "01M1;001000;4000", "G": "01G", "L": "01L",
    "R": "01R", "T": "01T", "C": "01C1", "N": "01N", "B": "01B", "W": "01W010500",
    "Z": "01Z01",
}

# Console script ops.
C_OPEN = bytes([0x06])
C_TICK = bytes([0x02])


def c_button(which):
    return bytes([0x04 | (which << 4)])


REPLIES = {
    "S_idle": "01S10", "S_calling": "01S21", "L": "01L1a6;000040", "R": "01R1a6;000100",
    "T": "01T1a9;000100;000040;0250", "C": "01C1;123456789", "Z": "01Z010500",
}


def c_reply(body):
    return deliver(frame(body)) + C_TICK


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def dispenser_seeds(folder):
    for letter, body in REQUESTS.items():
        write(folder, "request_" + letter, D_OPEN + d_request(body))
    fuelling = (D_OPEN + d_request("01S") + D_NOZZLE + d_request("01S")
                + d_request("01V1;000100;0250") + d_advance(3000)
                + b"".join(d_request(b) for b in ["01L", "01R", "01L", "01R"])
                + D_NOZZLE + d_request("01T") + d_request("01N") + d_request("01S"))
    write(folder, "fuelling", fuelling)
    preset_first = (D_OPEN + d_request("01M1;001000;4000") + D_NOZZLE + d_advance(3000)
                    + d_request("01L") + d_request("01B") + d_request("01G")
                    + d_request("01B") + d_request("01S"))
    write(folder, "preset_first", preset_first)
    params = (D_OPEN + d_request("01W010500") + d_request("01Z01") + d_request("01Z04")
              + d_request("01W049999") + d_request("01V1;000100;0250") + d_advance(500))
    write(folder, "parameters", params)
    # Two frames inside 25 ms are lost together; a foreign frame then a good one.
    write(folder, "joined", D_OPEN + deliver(frame("01S") + frame("01S")) + d_advance(26)
          + deliver(frame("02S")) + d_advance(26) + d_request("01S"))


def console_seeds(folder):
    for name, body in REPLIES.items():
        write(folder, "reply_" + name, C_OPEN + C_TICK + c_reply(body) + C_TICK)
    fuelling = (C_OPEN + C_TICK + c_reply("01S10") + c_reply("01S21") + c_button(0)
                + c_reply("01S21") + c_reply("01S41") + c_reply("01S61")
                + c_reply("01L1a6;000040") + c_reply("01R1a6;000010")
                + c_reply("01L1a8;000100") + c_reply("01S91")
                + c_reply("01T1a9;000100;000040;0250") + c_reply("01S10"))
    write(folder, "fuelling", fuelling)
    # "Записать" with 500 in the value field, then "Прочитать".
    params = (C_OPEN + C_TICK + c_reply("01S10") + bytes([0x25, 3]) + c_button(7)
              + c_reply("01S10") + c_reply("01Z000500") + c_button(6) + c_reply("01S10")
              + c_reply("01Z010500") + C_TICK)
    write(folder, "parameters", params)


# Monitor script ops: the first byte chooses one port (even) or two (odd).
M_FRAME = 0x01
M_SILENCE = 0x02


def m_frame(index, port=0):
    return bytes([M_FRAME | (port << 4), index])


def m_silence(ms):
    return bytes([M_SILENCE, ms])


def monitor_seeds(folder):
    # Polls answered on one port: S and its reply, a preset and its status reply, noise between.
    one = (bytes([0]) + m_frame(0) + m_silence(30) + m_frame(8) + m_silence(250)
           + bytes([0x00, 3, 0xFF, 0x41, 0x00]) + m_frame(3) + m_silence(27) + m_frame(8)
           + m_silence(200) + m_frame(2) + m_silence(26) + m_frame(11) + m_silence(100))
    write(folder, "one_port", one)
    # The same on two ports: requests on the first, replies on the second.
    two = (bytes([1]) + m_frame(0) + m_silence(30) + m_frame(8, 1) + m_silence(250)
           + m_frame(6) + m_silence(28) + m_frame(13, 1) + m_silence(100))
    write(folder, "two_ports", two)
    # Frames run together without silence.
    write(folder, "joined", bytes([0]) + m_frame(0) + m_frame(8) + m_frame(9) + m_silence(40))
    # Longer than the length at which a group is cut: 160 transaction replies at once (4320
    # bytes, the cut inside a frame), and a burst of them 2 ms apart, on one port and on the
    # replies' port of two, that never falls silent.
    write(folder, "burst_at_once", bytes([0]) + m_frame(11) * 160)
    write(folder, "long_burst", bytes([0]) + (m_frame(11) + m_silence(2)) * 200)
    write(folder, "long_burst_two_ports",
          bytes([1]) + (m_frame(2) + m_frame(11, 1) + m_silence(2)) * 160)


def main():
    for name, make in (("dispenser", dispenser_seeds), ("console", console_seeds),
                       ("monitor", monitor_seeds)):
        folder = os.path.join(HERE, "corpus", name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        make(folder)


if __name__ == "__main__":
    main()
