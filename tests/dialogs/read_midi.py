#!/usr/bin/python3
# Reads a saved file the way an outside program does, for the debugger's tests.
#   read_midi.py smf FILE     every event as "track tick HEX" (mido)
#   read_midi.py riff FILE    the RIFF MIDI layout walked by struct, then its "data" read by mido
#   read_midi.py timesig FILE every time signature as mido reads it
import io
import struct
import sys

import mido


def events(midi):
    for n, track in enumerate(midi.tracks):
        tick = 0
        for msg in track:
            tick += msg.time
            print(n, tick, bytes(msg.bytes()).hex().upper())


def riff(path):
    data = open(path, 'rb').read()
    tag, size, form = struct.unpack_from('<4sI4s', data, 0)
    print(tag.decode(), size, form.decode(), 'file', len(data))
    pos = 12
    smf = None
    while pos + 8 <= 8 + size:
        cid, csize = struct.unpack_from('<4sI', data, pos)
        pad = csize & 1
        if cid == b'LIST':
            print('LIST', csize, data[pos + 8:pos + 12].decode(), 'at', pos)
            sub = pos + 12
            while sub < pos + 8 + csize:
                sid, ssize = struct.unpack_from('<4sI', data, sub)
                text = data[sub + 8:sub + 8 + ssize].decode('utf-8')
                spad = data[sub + 8 + ssize:sub + 8 + ssize + (ssize & 1)].hex()
                print(' ', sid.decode(), ssize, repr(text), 'pad', spad)
                sub += 8 + ssize + (ssize & 1)
        elif cid == b'RIFF':
            print('RIFF', csize, data[pos + 8:pos + 12].decode(), 'at', pos, 'pad', pad)
        else:
            print(cid.decode(), csize, 'at', pos, 'pad', data[pos + 8 + csize:pos + 8 + csize + pad].hex())
            if cid == b'data':
                smf = data[pos + 8:pos + 8 + csize]
        pos += 8 + csize + pad
    print('end', pos)
    events(mido.MidiFile(file=io.BytesIO(smf)))


def timesig(path):
    for track in mido.MidiFile(path).tracks:
        for msg in track:
            if msg.type == 'time_signature':
                print(msg.numerator, msg.denominator, msg.clocks_per_click, msg.notated_32nd_notes_per_beat)


{'smf': lambda p: events(mido.MidiFile(p)), 'riff': riff, 'timesig': timesig}[sys.argv[1]](sys.argv[2])
