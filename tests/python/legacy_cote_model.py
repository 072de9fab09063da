# An independent model of the receiving side of the legacy correlated OT
# extension (digit vectors as big integers, no bit planes, no transposition;
# b3sum, ChaCha20 from cryptography, schoolbook GF(2^64) and GF(2^128)).
# Prints the values that LegacyCote.ReceiverMatchesIndependentModel expects:
#   /usr/bin/python3 tests/python/legacy_cote_model.py
import subprocess, os, tempfile
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms

def b3_files(args, blobs, key=None):
    with tempfile.TemporaryDirectory() as d:
        names = []
        for i, b in enumerate(blobs):
            n = os.path.join(d, "%05d" % i)
            with open(n, "wb") as f:
                f.write(b)
            names.append(n)
        out = subprocess.run(["b3sum", "--no-names"] + args + names, input=key, capture_output=True,
                             check=True).stdout.decode().split()
    return [bytes.fromhex(h) for h in out]

def chacha(key, n):
    return Cipher(algorithms.ChaCha20(key, bytes(16)), mode=None).encryptor().update(bytes(n))

def clmul(a, b):
    r = 0
    while b:
        if b & 1: r ^= a
        a <<= 1; b >>= 1
    return r

def polymod(v, poly, deg):
    for i in range(v.bit_length() - 1, deg - 1, -1):
        if (v >> i) & 1: v ^= poly << (i - deg)
    return v

P64 = (1 << 64) | 0x1B
P128 = (1 << 128) | 0x87
def gf64(a, b): return polymod(clmul(a, b), P64, 64)
def gf128(a, b): return polymod(clmul(a, b), P128, 128)

count = 1
N = 416 * count
R = (N + 63) // 64 * 64 + 64
W = R // 64
nonce = bytes([0x5A]) * 32
s1 = bytes([0x31]) * 32
s2 = bytes([0x32]) * 32
def leaf(j, q): return bytes(((j * 4 + q) * 7 + i * 13) & 0xFF for i in range(32))

exp = b3_files(["--derive-key", "KARVO ote-vole prg-v0", "--length", str(8 * W)],
               [nonce + leaf(j, q) for j in range(64) for q in range(4)])
r = {}
for j in range(64):
    for q in range(4):
        r[(j, q)] = int.from_bytes(exp[4 * j + q], "little")  # bit rho = bit rho of the R-bit vector
u = [r[(j, 0)] ^ r[(j, 1)] ^ r[(j, 2)] ^ r[(j, 3)] for j in range(64)]
V = []
for j in range(64):
    v = 0
    for rho in range(R):
        lo = ((r[(j, 1)] >> rho) ^ (r[(j, 3)] >> rho)) & 1
        hi = ((r[(j, 2)] >> rho) ^ (r[(j, 3)] >> rho)) & 1
        v |= lo << (2 * rho) | hi << (2 * rho + 1)
    V.append(v)
payload = b""
for j in range(63):
    e = u[j] ^ u[63]
    payload += bytes([W]) + e.to_bytes(8 * W, "little")
K = b3_files(["--keyed"], [b"KARVO OTe SoftSpokenOT UniversalHash V0" + b"ConsistencyCheck"], key=s1)[0]
rr = int.from_bytes(chacha(K, 8), "little")
chi = []
p = rr
for i in range(W):
    chi.append(p); p = gf64(p, rr)
acc = 0
for w in range(W):
    acc ^= clmul(chi[w], (u[63] >> (64 * w)) & ((1 << 64) - 1))
x_tilde = polymod(acc, P64, 64)
blocks = b""
for j in range(64):
    a0 = a1 = 0
    for i in range(W):
        B = (V[j] >> (128 * i)) & ((1 << 128) - 1)
        P0 = sum(((B >> (2 * k)) & 1) << k for k in range(64))
        P1 = sum(((B >> (2 * k + 1)) & 1) << k for k in range(64))
        a0 ^= clmul(chi[i], P0); a1 ^= clmul(chi[i], P1)
    H0 = polymod(a0, P64, 64); H1 = polymod(a1, P64, 64)
    blk = sum((((H0 >> k) & 1) << (2 * k)) | (((H1 >> k) & 1) << (2 * k + 1)) for k in range(64))
    blocks += blk.to_bytes(16, "little")
sigma = b3_files(["--derive-key", "COTe V_Universal_Hash SoftSpokenOT V0"], [blocks])[0]
U = int.from_bytes(chacha(s2, 16), "little")
ys = []
for rho in range(N):
    t = 0
    for j in range(64):
        t |= ((V[j] >> (2 * rho)) & 3) << (2 * j)
    y = t ^ gf128(U, (rho + 1) & 0xFFFF)
    ys.append(y.to_bytes(16, "little"))
assert N <= 1024
ms = b3_files(["--keyed", "--length", "16"], ys, key=bytes(32))
rows = b"".join(ms)
choices = bytes(((u[63] >> rho) & 1) for rho in range(N))
print("payload", b3_files([], [payload])[0].hex(), len(payload))
print("x_tilde %016x" % x_tilde)
print("sigma", sigma.hex())
print("rows", b3_files([], [rows])[0].hex())
print("choices", b3_files([], [choices])[0].hex())
