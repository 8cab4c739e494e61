# Saves the X screen's top-left corner as a PNG, with no tool beyond python3
# and libX11, and prints the colours at the points asked for:
#   xshot.py OUT.png WIDTH HEIGHT [--in WINDOW] [X,Y ...] [X,Y,W,H ...]
# With --in the points are taken in that window (wherever a window manager
# placed it) and printed as given.
# For a rectangle it prints how many colours it holds (a window that drew
# its controls holds many: text, frames; a blank one a few) and a digest of
# its pixels, which changes with what it shows.
import ctypes, ctypes.util, sys, zlib, struct
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
W, H = int(sys.argv[2]), int(sys.argv[3])
img = x.XGetImage(d, root, 0, 0, W, H, 0xFFFFFFFF, 2)
class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
                ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]
xi = ctypes.cast(img, ctypes.POINTER(XImage)).contents
raw = ctypes.string_at(xi.data, xi.bytes_per_line * H)
rows = b''
for yy in range(H):
    line = raw[yy * xi.bytes_per_line: yy * xi.bytes_per_line + W * 4]
    out = bytearray(W * 3)
    out[0::3] = line[2::4]; out[1::3] = line[1::4]; out[2::3] = line[0::4]
    rows += b'\0' + bytes(out)
def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
args = sys.argv[4:]
ox = oy = 0
if args[:1] == ['--in']:
    x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
    rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    if not x.XTranslateCoordinates(d, int(args[1], 0), root, 0, 0, ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child)):
        sys.exit('xshot: no window ' + args[1])
    ox, oy, args = rx.value, ry.value, args[2:]
for point in args:
    v = [int(n) for n in point.split(',')]
    v[0] += ox; v[1] += oy
    if len(v) == 4:
        ys, xs = range(max(v[1], 0), min(v[1] + v[3], H)), range(max(v[0], 0), min(v[0] + v[2], W))
        rows = [raw[py * xi.bytes_per_line + xs.start * 4: py * xi.bytes_per_line + xs.stop * 4] for py in ys]
        if xi.bits_per_pixel == 32 and xi.byte_order == (0 if sys.byteorder == 'little' else 1):
            # The pixels as words of the image's own order: read at once.
            colours = {p & 0xFFFFFF for p in set().union(*(memoryview(r).cast("I") for r in rows))}
        else:
            colours = {x.XGetPixel(img, px, py) & 0xFFFFFF for py in ys for px in xs}
        digest = 0
        for r in rows:
            digest = zlib.crc32(r, digest)
        print('%s %d colours %08x' % (point, len(colours), digest))
        continue
    c = x.XGetPixel(img, v[0], v[1])
    print('%s %d %d %d' % (point, (c >> 16) & 255, (c >> 8) & 255, c & 255))
