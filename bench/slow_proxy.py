#!/usr/bin/env python3
"""A TCP proxy that holds each answer back: for benchmarks of a client waiting
on a slow server.

    slow_proxy.py UPSTREAM_PORT DELAY_MS

Listens on a free loopback port (printed as the first line) and forwards
every connection to 127.0.0.1:UPSTREAM_PORT. The first bytes the upstream
sends after each write of the client wait DELAY_MS, and are passed on in
one write with whatever else of the answer came in meanwhile, so that every
answer arrives that much later and in one piece: how many times the client
wakes does not depend on how the upstream's writes fell on a busy machine.
Each answer held back prints a line "answer", so that a benchmark can count
the requests a run sent.
"""

import asyncio
import sys


async def main():
    upstream_port, delay = int(sys.argv[1]), int(sys.argv[2]) / 1000

    async def serve(creader, cwriter):
        ureader, uwriter = await asyncio.open_connection("127.0.0.1", upstream_port)
        asked = asyncio.Event()

        async def up():
            while data := await creader.read(65536):
                asked.set()
                uwriter.write(data)
                await uwriter.drain()
            uwriter.close()

        async def down():
            ended = False
            while not ended and (data := await ureader.read(65536)):
                if asked.is_set():
                    asked.clear()
                    await asyncio.sleep(delay)
                    # The rest of the answer is in the buffer by now: take it
                    # along (a read that finds nothing within 20 ms ends it).
                    while True:
                        try:
                            more = await asyncio.wait_for(ureader.read(65536), 0.02)
                        except asyncio.TimeoutError:
                            break
                        if not more:
                            ended = True
                            break
                        data += more
                    print("answer", flush=True)
                cwriter.write(data)
                await cwriter.drain()
            cwriter.close()

        try:
            await asyncio.gather(up(), down())
        except (ConnectionError, asyncio.CancelledError):
            pass
        finally:
            cwriter.close()
            uwriter.close()

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
