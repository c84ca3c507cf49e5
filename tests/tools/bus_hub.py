#!/usr/bin/python3
"""A virtual CAN bus hub of the tests' own, speaking Qt's virtualcan protocol: a client names its
interfaces ("connect:can0"), and each frame line it sends ("can0:ID#FLAGS#DATA") is passed on to
the other clients of that interface. It counts the frames it has passed on and, told to, dies on
cue (SIGKILL of itself, as a crash: what it had not read is dropped).

    bus_hub.py PORT [--die-after N] [--count FILE]

It prints "listening" once it takes connections. --count FILE is written with the number of
frames passed on when it dies or is stopped (SIGTERM).
"""

import argparse
import os
import selectors
import signal
import socket
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('port', type=int)
    parser.add_argument('--die-after', type=int, default=-1)
    parser.add_argument('--count')
    args = parser.parse_args()
    taken = 0

    def note():
        if args.count:
            with open(args.count, 'w') as f:
                f.write('%d\n' % taken)

    def stop(*_):
        note()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(('127.0.0.1', args.port))
    server.listen(16)
    server.setblocking(False)
    chooser = selectors.DefaultSelector()
    chooser.register(server, selectors.EVENT_READ)
    clients = {}  # socket -> {'in': bytes, 'out': bytearray, 'names': set}
    print('listening', flush=True)

    def want(client):
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if clients[client]['out'] else 0)
        chooser.modify(client, events)

    def drop(client):
        chooser.unregister(client)
        del clients[client]
        client.close()

    while True:
        for key, events in chooser.select():
            sock = key.fileobj
            if sock is server:
                client, _ = server.accept()
                client.setblocking(False)
                clients[client] = {'in': b'', 'out': bytearray(), 'names': set()}
                chooser.register(client, selectors.EVENT_READ)
                continue
            if sock not in clients:
                continue
            state = clients[sock]
            if events & selectors.EVENT_WRITE and state['out']:
                try:
                    sent = sock.send(state['out'])
                    del state['out'][:sent]
                except OSError:
                    drop(sock)
                    continue
                want(sock)
            if not events & selectors.EVENT_READ:
                continue
            try:
                data = sock.recv(65536)
            except OSError:
                data = b''
            if not data:
                drop(sock)
                continue
            state['in'] += data
            *lines, state['in'] = state['in'].split(b'\n')
            for line in lines:
                line = line.strip()
                if line.startswith(b'connect:'):
                    state['names'] = set(line[len(b'connect:'):].split(b','))
                    continue
                if line.startswith(b'disconnect:') or b':' not in line:
                    continue
                name, frame = line.split(b':', 1)
                for other, theirs in clients.items():
                    if other is not sock and name in theirs['names']:
                        theirs['out'] += frame + b'\n'
                        want(other)
                taken += 1
                if taken == args.die_after:
                    # What the others were to get is flushed first: they took it before the death.
                    for other, theirs in clients.items():
                        if theirs['out']:
                            other.setblocking(True)
                            try:
                                other.sendall(theirs['out'])
                            except OSError:
                                pass
                    note()
                    os.kill(os.getpid(), signal.SIGKILL)


if __name__ == '__main__':
    sys.exit(main())
