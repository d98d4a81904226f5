-- Wireshark dissector for the bench's serial line: the dispenser protocol that EmulTorvel and
-- EmulBirven speak, as the programs capture it (pcapng, link type USER0 = 147, one packet per
-- frame, nothing in front of STX).
--
--   wireshark -X lua_script:fuelbench.lua capture.pcapng
--   or copy this file into the personal Lua plugins folder (~/.local/lib/wireshark/plugins).
--
-- Every frame: STX, two address digits, the command letter, the command's fixed-width decimal
-- fields, and a check byte that is the XOR of everything after STX. Quantities travel in
-- hundredths (centilitres, hundredths of the currency unit) and are shown as such.
--
-- Filters: dispenser.letter == "T", dispenser.state == "Fuelling", dispenser.volume > 1000,
-- dispenser.check_good == 0, dispenser.reply, dispenser.response_in, dispenser.time > 0.05.
-- Pairing a request with its reply takes two passes: tshark -2, or Wireshark itself.
--
-- Request or reply: the capture's direction says it (the packet flags), read as the program that
-- wrote the capture sees the line: the dispenser receives the requests, the console sends them,
-- and the line monitor records the line as the console's end sees it. The program is named by the
-- capture's interface; where a pass cannot read that name (the first of two passes builds no
-- tree), the capture's first frame that can only be a request or only a reply tells which way its
-- requests go. A packet without a direction (a monitor on one port of a two-wire line), or one
-- before anything tells the way, is guessed from its letter and length.

local disp = Proto("dispenser", "Fuel dispenser line")

-- The layouts, as in link/layout.h: offsets 0-based from STX, {first, last} inclusive. The test
-- suite compares this table with the header line by line: keep one layout on one line.
local LAYOUT = {
    Envelope = { address = {1, 2}, letter = 3 },
    PlainRequest = { length = 5 },
    PresetRequest = { length = 18, nozzle = {4, 4}, limit = {6, 11}, price = {13, 16} },
    TotalsRequest = { length = 6, nozzle = {4, 4} },
    WriteParameterRequest = { length = 11, number = {4, 5}, value = {6, 9} },
    ReadParameterRequest = { length = 7, number = {4, 5} },
    StatusReply = { length = 7, state = {4, 4}, nozzle = {5, 5} },
    QuantityReply = { length = 15, nozzle = {4, 4}, marker = 5, state = {6, 6}, quantity = {8, 13} },
    TransactionReply = { length = 27, nozzle = {4, 4}, marker = 5, state = {6, 6}, amount = {8, 13}, volume = {15, 20}, price = {22, 25} },
    TotalsReply = { length = 16, nozzle = {4, 4}, counter = {6, 14} },
    ParameterReply = { length = 11, number = {4, 5}, value = {6, 9} },
}

local STX = 0x02
-- Lua 5.2 (bit32) in Wireshark up to 4.2, LuaJIT-style "bit" where that is what there is.
local bxor = (bit32 or bit).bxor
local MIN_FRAME = 5 -- the first validation stage: at least this long, STX first, check byte right
local MAX_FRAME = 27 -- a receiver keeps no more

-- The state digit is "0" plus the code; the names are those of the exchange log.
local STATES = {
    [0] = "None",
    [1] = "Idle",
    [2] = "Calling",
    [3] = "Authorised",
    [4] = "Started",
    [5] = "Suspend started",
    [6] = "Fuelling",
    [7] = "Suspend fueling",
    [8] = "Stop",
    [9] = "End",
}

-- Every request letter: what it asks, its layout, and the letter of the reply it gets.
local REQUESTS = {
    S = { name = "Status", layout = "PlainRequest", reply = "S" },
    V = { name = "Preset volume", layout = "PresetRequest", reply = "S" },
    M = { name = "Preset amount", layout = "PresetRequest", reply = "S" },
    G = { name = "Resume", layout = "PlainRequest", reply = "S" },
    L = { name = "Read volume", layout = "PlainRequest", reply = "L" },
    R = { name = "Read amount", layout = "PlainRequest", reply = "R" },
    T = { name = "Read transaction", layout = "PlainRequest", reply = "T" },
    C = { name = "Read totals", layout = "TotalsRequest", reply = "C" },
    N = { name = "End transaction", layout = "PlainRequest", reply = "S" },
    B = { name = "Break", layout = "PlainRequest", reply = "S" },
    W = { name = "Write parameter", layout = "WriteParameterRequest", reply = "Z" },
    Z = { name = "Read parameter", layout = "ReadParameterRequest", reply = "Z" },
}

-- Every reply letter and its layout.
local REPLIES = {
    S = { name = "Status", layout = "StatusReply" },
    L = { name = "Volume", layout = "QuantityReply" },
    R = { name = "Amount", layout = "QuantityReply" },
    T = { name = "Transaction", layout = "TransactionReply" },
    C = { name = "Totals", layout = "TotalsReply" },
    Z = { name = "Parameter", layout = "ParameterReply" },
}

local PARAMETERS = {
    [0] = "Max_Fill_Time",
    [1] = "Max_Auth_Timer",
    [2] = "Line_Fault_Timeout",
    [3] = "Min_Fueling_Vol",
}

local f = {
    address = ProtoField.uint8("dispenser.address", "Address", base.DEC),
    letter = ProtoField.string("dispenser.letter", "Letter"),
    command = ProtoField.string("dispenser.command", "Command"),
    reply = ProtoField.bool("dispenser.reply", "Reply"),
    nozzle = ProtoField.uint8("dispenser.nozzle", "Nozzle", base.DEC),
    dose = ProtoField.uint32("dispenser.dose", "Dose (hundredths)", base.DEC),
    price = ProtoField.uint32("dispenser.price", "Unit price (hundredths)", base.DEC),
    volume = ProtoField.uint32("dispenser.volume", "Volume (cl)", base.DEC),
    amount = ProtoField.uint32("dispenser.amount", "Amount (hundredths)", base.DEC),
    state = ProtoField.string("dispenser.state", "State"),
    state_code = ProtoField.uint8("dispenser.state_code", "State code", base.DEC),
    totals = ProtoField.uint32("dispenser.totals", "Totals (cl)", base.DEC),
    param = ProtoField.uint8("dispenser.param", "Parameter", base.DEC),
    param_name = ProtoField.string("dispenser.param_name", "Parameter name"),
    param_value = ProtoField.uint16("dispenser.param_value", "Parameter value", base.DEC),
    marker = ProtoField.uint8("dispenser.marker", "Marker", base.HEX),
    check = ProtoField.uint8("dispenser.check", "Check byte", base.HEX),
    check_good = ProtoField.bool("dispenser.check_good", "Check byte right"),
    request_in = ProtoField.framenum("dispenser.request_in", "Request in frame", base.NONE, frametype.REQUEST),
    response_in = ProtoField.framenum("dispenser.response_in", "Response in frame", base.NONE, frametype.RESPONSE),
    time = ProtoField.relative_time("dispenser.time", "Time", "Time since the request"),
}
disp.fields = {}
for _, field in pairs(f) do
    table.insert(disp.fields, field)
end

local e = {
    bad_check = ProtoExpert.new("dispenser.check.bad", "Wrong check byte", expert.group.CHECKSUM,
                                expert.severity.WARN),
    malformed = ProtoExpert.new("dispenser.malformed", "Not a frame", expert.group.MALFORMED,
                                expert.severity.ERROR),
    short = ProtoExpert.new("dispenser.short", "Shorter than its layout", expert.group.MALFORMED,
                            expert.severity.WARN),
    long = ProtoExpert.new("dispenser.long", "Longer than its layout", expert.group.PROTOCOL,
                           expert.severity.WARN),
    garbage = ProtoExpert.new("dispenser.garbage", "Bytes before the frame", expert.group.MALFORMED,
                              expert.severity.WARN),
    unanswered = ProtoExpert.new("dispenser.unanswered", "No reply before the next request",
                                 expert.group.SEQUENCE, expert.severity.NOTE),
    unrequested = ProtoExpert.new("dispenser.unrequested",
                                  "Answers no waiting request (a duplicate, late or stray reply)",
                                  expert.group.SEQUENCE, expert.severity.NOTE),
    unknown = ProtoExpert.new("dispenser.unknown", "Unknown command letter", expert.group.PROTOCOL,
                              expert.severity.WARN),
    not_digits = ProtoExpert.new("dispenser.not_digits", "Not a decimal field: reads as 0",
                                 expert.group.PROTOCOL, expert.severity.WARN),
}
disp.experts = {}
for _, expert_field in pairs(e) do
    table.insert(disp.experts, expert_field)
end

-- Pairing, built on the first pass (tshark -2, or Wireshark itself): the request waiting for a
-- reply at each address, for each frame its partner and the reply's delay, the requests that got
-- no reply before the next one, and the replies that answer no waiting request.
-- Request or reply, as first decided for each frame, so that every pass reads it the same, and
-- the way the capture's requests go once a frame has told it.
local waiting, partner, delay, unanswered, unrequested, kind, requests_go

function disp.init()
    waiting, partner, delay, unanswered, unrequested, kind = {}, {}, {}, {}, {}, {}
    requests_go = nil
end

-- The program that wrote the capture, by its interface's name, and the way its requests go.
local interface_name = Field.new("frame.interface_name")
local INBOUND, OUTBOUND = "in", "out"
local REQUESTS_GO = {
    EmulTorvel = INBOUND,
    EmulBirven = OUTBOUND,
    EmulMonitor = OUTBOUND,
    ["fuelbench-check-as-console"] = OUTBOUND, -- the conformance runner playing the console
    ["fuelbench-check-as-dispenser"] = INBOUND, -- and playing a dispenser
}

-- The packet's direction from its flags (Wireshark's point-to-point direction: 1 received, 0
-- sent, -1 not recorded).
local function direction_of(pinfo)
    if pinfo.p2p_dir == 1 then
        return INBOUND
    elseif pinfo.p2p_dir == 0 then
        return OUTBOUND
    end
    return nil
end

-- true for a reply, false for a request, nil when the capture does not say.
local function reply_by_direction(pinfo)
    local direction = direction_of(pinfo)
    if not direction then
        return nil
    end
    local name = interface_name()
    local requests = (name and REQUESTS_GO[tostring(name.value):match("^(%S+)")]) or requests_go
    if not requests then
        return nil
    end
    return direction ~= requests
end

-- A whole frame that only a request or only a reply can be (its letter's layout and length, its
-- check byte right) tells which way the capture's requests go.
local function learn_way(pinfo, tvb, letter, check_right)
    local direction = direction_of(pinfo)
    if requests_go or not direction or not check_right then
        return
    end
    local length = tvb:len()
    local request, reply = REQUESTS[letter], REPLIES[letter]
    local as_request = request and LAYOUT[request.layout].length == length
    local as_reply = reply and LAYOUT[reply.layout].length == length
    if as_request and not as_reply then
        requests_go = direction
    elseif as_reply and not as_request then
        requests_go = direction == INBOUND and OUTBOUND or INBOUND
    end
end

-- Source and Destination: the console, or the dispenser at the address (when there is one).
local function set_ends(pinfo, reply, address)
    local dispenser = address and string.format("dispenser %02d", address) or "dispenser"
    pinfo.cols.src = reply and dispenser or "console"
    pinfo.cols.dst = reply and "console" or dispenser
end

-- The field's decimal digits as a number; nil when any byte is not a digit (the receivers read
-- such a field as 0).
local function number(tvb, field)
    local text = tvb:range(field[1], field[2] - field[1] + 1):string()
    if not text:match("^%d+$") then
        return nil
    end
    return tonumber(text)
end

local function hundredths(value)
    return string.format("%d.%02d", math.floor(value / 100), value % 100)
end

-- Adds a numeric field from its layout entry, when the frame reaches it before its check byte.
-- Returns its value (0 for non-digits, as a receiver reads it), or nil when the frame ends before
-- it (a frame cut short ends in its check byte all the same).
local function add_number(tree, tvb, protofield, field, label)
    if field[2] >= tvb:len() - 1 then
        return nil
    end
    local range = tvb:range(field[1], field[2] - field[1] + 1)
    local value = number(tvb, field)
    local item
    if value == nil then
        item = tree:add(protofield, range, 0)
        item:add_proto_expert_info(e.not_digits)
        value = 0
    elseif label then
        item = tree:add(protofield, range, value, label(value))
    else
        item = tree:add(protofield, range, value)
    end
    return value
end

local function add_state(tree, tvb, field)
    local code = add_number(tree, tvb, f.state_code, field)
    if code == nil then
        return nil
    end
    local name = STATES[code] or "?"
    tree:add(f.state, tvb:range(field[1], 1), name)
    return name
end

-- Request or reply: the letters that only requests use, else the length of the frame (S, L, R,
-- T, C and Z letter both). A frame whose length fits neither is taken for a reply when it is
-- longer than the request.
local function is_reply(letter, length)
    local request, reply = REQUESTS[letter], REPLIES[letter]
    if not reply then
        return false
    end
    if not request then
        return true
    end
    return length > LAYOUT[request.layout].length
end

local function litres(v) return "Volume: " .. hundredths(v) .. " L (" .. v .. " cl)" end
local function money(name) return function(v) return name .. ": " .. hundredths(v) end end

-- The fields of a request; returns the Info text after the letter.
local function dissect_request(tree, tvb, letter)
    local request = REQUESTS[letter]
    local l = LAYOUT[request.layout]
    local info = request.name
    if letter == "V" or letter == "M" then
        local nozzle = add_number(tree, tvb, f.nozzle, l.nozzle)
        local unit = letter == "V" and " L" or ""
        local dose = add_number(tree, tvb, f.dose, l.limit, function(v)
            return "Dose: " .. hundredths(v) .. unit .. " (" .. v .. ")"
        end)
        local price = add_number(tree, tvb, f.price, l.price, money("Unit price"))
        if dose then
            info = info .. " " .. hundredths(dose) .. unit
        end
        if price then
            info = info .. " at " .. hundredths(price)
        end
        if nozzle then
            info = info .. ", nozzle " .. nozzle
        end
    elseif letter == "C" then
        local nozzle = add_number(tree, tvb, f.nozzle, l.nozzle)
        if nozzle then
            info = info .. ", nozzle " .. nozzle
        end
    elseif letter == "W" or letter == "Z" then
        local param = add_number(tree, tvb, f.param, l.number)
        if param then
            tree:add(f.param_name, tvb:range(l.number[1], 2), PARAMETERS[param] or "?")
            info = info .. string.format(" %02d", param)
        end
        if letter == "W" then
            local value = add_number(tree, tvb, f.param_value, l.value)
            if value then
                info = info .. " := " .. value
            end
        end
    end
    return info
end

-- The fields of a reply; returns the Info text after the letter.
local function dissect_reply(tree, tvb, letter)
    local l = LAYOUT[REPLIES[letter].layout]
    if letter == "S" then
        local state = add_state(tree, tvb, l.state)
        local nozzle = add_number(tree, tvb, f.nozzle, l.nozzle)
        return "→ " .. (state or "?") .. (nozzle and nozzle > 0 and ", nozzle " .. nozzle or "")
    end
    if letter == "Z" then
        local param = add_number(tree, tvb, f.param, l.number)
        if param then
            tree:add(f.param_name, tvb:range(l.number[1], 2), PARAMETERS[param] or "?")
        end
        local value = add_number(tree, tvb, f.param_value, l.value)
        return string.format("→ %02d = %s", param or 0, value or "?")
    end
    local nozzle = add_number(tree, tvb, f.nozzle, l.nozzle)
    if letter == "C" then
        local totals = add_number(tree, tvb, f.totals, l.counter, function(v)
            return "Totals: " .. hundredths(v) .. " L (" .. v .. " cl)"
        end)
        return "→ nozzle " .. (nozzle or "?") .. " totals " .. (totals and hundredths(totals) .. " L" or "?")
    end
    if l.marker < tvb:len() - 1 then
        tree:add(f.marker, tvb:range(l.marker, 1))
    end
    local state = add_state(tree, tvb, l.state) or "?"
    if letter == "L" then
        local volume = add_number(tree, tvb, f.volume, l.quantity, litres)
        return "→ " .. state .. " " .. (volume and hundredths(volume) .. " L" or "?")
    end
    if letter == "R" then
        local amount = add_number(tree, tvb, f.amount, l.quantity, money("Amount"))
        return "→ " .. state .. " " .. (amount and hundredths(amount) or "?")
    end
    -- T: the amount before the volume
    local amount = add_number(tree, tvb, f.amount, l.amount, money("Amount"))
    local volume = add_number(tree, tvb, f.volume, l.volume, litres)
    local price = add_number(tree, tvb, f.price, l.price, money("Unit price"))
    return "→ " .. state .. " " .. (volume and hundredths(volume) .. " L" or "?") .. " "
        .. (amount and hundredths(amount) or "?") .. " at " .. (price and hundredths(price) or "?")
end

-- Pairs a reply with the request waiting at its address, on the first pass only.
local function pair(pinfo, address, letter, reply)
    if pinfo.visited then
        return
    end
    -- Seconds since the first packet: small enough for a double to keep every nanosecond.
    local now = pinfo.rel_ts
    if not reply then
        -- The console asks one dispenser at a time and waits for its reply or its time-out: a
        -- request still waiting when the next one goes out got no reply.
        for _, request in pairs(waiting) do
            unanswered[request.number] = true
        end
        waiting = { [address] = { number = pinfo.number, letter = letter, time = now } }
        return
    end
    local request = waiting[address]
    if request and REQUESTS[request.letter] and REQUESTS[request.letter].reply == letter then
        partner[pinfo.number] = request.number
        partner[request.number] = pinfo.number
        local nanoseconds = math.floor((now - request.time) * 1e9 + 0.5)
        delay[pinfo.number] = NSTime(math.floor(nanoseconds / 1e9), nanoseconds % 1000000000)
        -- Answered: a second reply at the address (a duplicate, or one that comes late) answers
        -- nothing.
        waiting[address] = nil
    else
        unrequested[pinfo.number] = true
    end
end

local function add_pairing(tree, tvb, pinfo, reply)
    if unanswered[pinfo.number] then
        tree:add_proto_expert_info(e.unanswered)
    end
    if unrequested[pinfo.number] then
        tree:add_proto_expert_info(e.unrequested)
    end
    local other = partner[pinfo.number]
    if not other then
        return
    end
    if reply then
        tree:add(f.request_in, other):set_generated()
        if delay[pinfo.number] then
            tree:add(f.time, delay[pinfo.number]):set_generated()
        end
    else
        tree:add(f.response_in, other):set_generated()
    end
end

-- Where the frame starts: at offset 0, or after bytes that are no frame (garbage on the line
-- before a reply) when a whole frame's length follows the first STX; nil when there is no frame.
local function frame_start(tvb)
    local length = tvb:len()
    for i = 0, length - MIN_FRAME do
        if tvb:range(i, 1):uint() == STX then
            return i
        end
    end
    return nil
end

function disp.dissector(whole, pinfo, root)
    pinfo.cols.protocol = "DISPENSER"
    local tree = root:add(disp, whole())
    local by_direction = kind[pinfo.number]
    if by_direction == nil and not pinfo.visited then
        by_direction = reply_by_direction(pinfo)
    end

    -- First stage: long enough, STX first. Bytes before an STX that a whole frame follows are
    -- garbage in front of the frame; a packet with no such STX is no frame.
    local start = frame_start(whole)
    if start == nil then
        local why = whole:len() < MIN_FRAME
            and string.format("Not a frame: %d bytes, a frame has at least %d", whole:len(), MIN_FRAME)
            or "Not a frame: no STX at offset 0"
        tree:add_proto_expert_info(e.malformed, why)
        pinfo.cols.info = "[Malformed] " .. why
        if by_direction ~= nil then
            set_ends(pinfo, by_direction, nil)
        end
        return whole:len()
    end
    local tvb = whole
    local garbage = ""
    if start > 0 then
        tree:add(whole:range(0, start), "Garbage")
            :add_proto_expert_info(e.garbage, string.format("Bytes before the frame: %d", start))
        tvb = whole:range(start):tvb()
        garbage = string.format(" [%d bytes of garbage before]", start)
    end
    local length = tvb:len()

    local address = number(tvb, LAYOUT.Envelope.address) or 0
    tree:add(f.address, tvb:range(1, 2), address)
    local letter = tvb:range(LAYOUT.Envelope.letter, 1):string()
    local reply = by_direction
    if reply == nil then
        reply = is_reply(letter, length)
    end
    if not pinfo.visited then
        kind[pinfo.number] = reply
    end
    tree:add(f.letter, tvb:range(LAYOUT.Envelope.letter, 1))
    tree:add(f.reply, reply)
    set_ends(pinfo, reply, address)

    local text
    if reply and REPLIES[letter] then
        tree:add(f.command, tvb:range(LAYOUT.Envelope.letter, 1), REPLIES[letter].name)
        text = dissect_reply(tree, tvb, letter)
    elseif not reply and REQUESTS[letter] then
        tree:add(f.command, tvb:range(LAYOUT.Envelope.letter, 1), REQUESTS[letter].name)
        text = dissect_request(tree, tvb, letter)
    else
        tree:add_proto_expert_info(e.unknown)
        text = "unknown command"
    end

    local known = reply and REPLIES[letter] or (not reply and REQUESTS[letter])
    local layout = known and LAYOUT[known.layout]
    if layout and length < layout.length then
        tree:add_proto_expert_info(e.short, string.format("Shorter than its layout: %d bytes of %d",
                                                          length, layout.length))
    elseif (layout and length > layout.length) or length > MAX_FRAME then
        tree:add_proto_expert_info(e.long, string.format("Longer than its layout: %d bytes of %d",
                                                         length, layout and layout.length or MAX_FRAME))
    end

    -- The check byte: the XOR of offsets 1 to length - 2, in the last byte.
    local expected = 0
    for i = 1, length - 2 do
        expected = bxor(expected, tvb:range(i, 1):uint())
    end
    local check = tvb:range(length - 1, 1):uint()
    local check_item = tree:add(f.check, tvb:range(length - 1, 1))
    tree:add(f.check_good, tvb:range(length - 1, 1), check == expected):set_generated()
    if check ~= expected then
        check_item:add_proto_expert_info(e.bad_check,
            string.format("Wrong check byte: 0x%02X, should be 0x%02X", check, expected))
        text = text .. " [wrong check byte]"
    end

    learn_way(pinfo, tvb, letter, check == expected)
    pair(pinfo, address, letter, reply)
    add_pairing(tree, tvb, pinfo, reply)
    pinfo.cols.info = string.format("%02d %s %s", address, letter, text) .. garbage
    return whole:len()
end

DissectorTable.get("wtap_encap"):add((wtap_encaps or wtap).USER0, disp)
