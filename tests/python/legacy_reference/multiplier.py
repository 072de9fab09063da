# Recomputes Bob's side of one legacy multiplier preprocessing from the wire
# dump of the ecdsa_legacy_tests case WireDumpForAnOutsideReference, with
# b3sum and Python's cryptography only: corrections, check response, rows,
# transcript, Fiat-Shamir check and pooled values.
#   LEGACY_WIRE_COUNT=4 LEGACY_WIRE_DUMP=wire.txt ecdsa_legacy_tests --gtest_filter='*WireDump*'
#   python3 multiplier.py 4   (reads wire.txt in the current folder)
import subprocess, struct, tempfile, os
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
N_ORD=0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
def b3many(datas, derive=None, key=None, length=32):
    d=tempfile.mkdtemp(); names=[]
    for i,x in enumerate(datas):
        fn=os.path.join(d,'%05d'%i); open(fn,'wb').write(x); names.append(fn)
    args=['b3sum','--no-names','-l',str(length)]
    if derive: args+=['--derive-key',derive]
    if key is not None: args+=['--keyed']
    out=subprocess.run(args+names,input=key if key is not None else None,capture_output=True,check=True).stdout.decode().split()
    for fn in names: os.unlink(fn)
    os.rmdir(d)
    return [bytes.fromhex(o) for o in out]
def b3(data, **kw): return b3many([data], **kw)[0]
def chacha(key,n):
    c=Cipher(algorithms.ChaCha20(key, b'\0'*16), mode=None).encryptor(); return c.update(b'\0'*n)
def clmul(a,b):
    r=0
    for i in range(b.bit_length()):
        if (b>>i)&1: r^=a<<i
    return r
def red64(x):
    for i in range(127,63,-1):
        if (x>>i)&1: x^=(1<<i)^(0x1B<<(i-64))
    return x
def gf128mul(a,b):
    x=clmul(a,b)
    for i in range(254,127,-1):
        if (x>>i)&1: x^=(1<<i)^(0x87<<(i-128))
    return x
def compact(n):
    if n<=251: return bytes([n])
    for k in (1,2,3,4):
        if n < 1<<(8*k): return bytes([251+k])+n.to_bytes(k,'little')
L={}
for line in open('wire.txt'):
    p=line.split()
    if p[0]=='msg': L.setdefault(('msg',p[1],p[2]),[]).append(bytes.fromhex(p[3]) if len(p)>3 else b'')
    else: L[p[0]]=[bytes.fromhex(x) for x in p[1:]]
rec=L['bob_record'][0]; tag=L['e2_tag'][0]
import sys
count=int(sys.argv[1]) if len(sys.argv)>1 else 1; N=416*count; R=(N+63)//64*64+64; W=R//64
leaves=[rec[32*i:32*i+32] for i in range(256)]; D=rec[8192:8224]
exp=b3many([tag+l for l in leaves],derive="KARVO ote-vole prg-v0",length=8*W)
words=lambda b:[int.from_bytes(b[8*i:8*i+8],'little') for i in range(len(b)//8)]
r=[words(e) for e in exp]
u=[];low=[];high=[]
for j in range(64):
    rr=r[4*j:4*j+4]
    u.append([rr[0][i]^rr[1][i]^rr[2][i]^rr[3][i] for i in range(W)])
    low.append([rr[1][i]^rr[3][i] for i in range(W)])
    high.append([rr[2][i]^rr[3][i] for i in range(W)])
corr=b''.join(compact(W)+b''.join(struct.pack('<Q',u[j][i]^u[63][i]) for i in range(W)) for j in range(63))
m22=L[('msg','2','2')]; m12=L[('msg','1','2')]; m11=L[('msg','1','1')]; m10=L[('msg','1','0')]; m20=L.get(('msg','2','0'),[])
print('corrections match:', corr==m22[0], len(corr))
seeds=m12[0]; s1=seeds[:32]; s2=seeds[32:64]
K=b3(b"KARVO OTe SoftSpokenOT UniversalHash V0"+b"ConsistencyCheck",key=s1)
rr_=struct.unpack('<Q',chacha(K,8))[0]
chi=[];pw=rr_
for i in range(W): chi.append(pw); pw=red64(clmul(pw,rr_))
acc=0
for w in range(min(W,len(chi))): acc^=clmul(chi[w],u[63][w])
xt=red64(acc)
def spread(h): 
    return sum(((h>>k)&1)<<(2*k) for k in range(64))
blocks=[]
for j in range(64):
    a=b=0
    for i in range(min(len(chi),W)): a^=clmul(chi[i],low[j][i]); b^=clmul(chi[i],high[j][i])
    H0=red64(a);H1=red64(b)
    blocks.append(spread(H0)|(spread(H1)<<1))
sigma=b3(b''.join(x.to_bytes(16,'little') for x in blocks),derive="COTe V_Universal_Hash SoftSpokenOT V0")
resp=struct.pack('<Q',xt)+sigma
print('response match:', resp==m22[1])
U=int.from_bytes(chacha(s2,16),'little')
ys=[];cs=[]
for rho in range(N):
    g,k=divmod(rho,64)
    t=0
    for j in range(64):
        t|=((low[j][g]>>k)&1)<<(2*j); t|=((high[j][g]>>k)&1)<<(2*j+1)
    y=t^gf128mul(U,(rho+1)&0xFFFF)
    ys.append(y.to_bytes(16,'little'))
    cs.append((u[63][rho//64]>>(rho%64))&1)
ms=[]
for ep in range(0,N,1024):
    ms+=b3many(ys[ep:ep+1024],key=struct.pack('<Q',ep//1024)+bytes(24),length=16)
prg=b3many(ms,derive="KARVO cote prg-v0",length=64)
pairs=m11[0]
pc=compact(N); assert pairs[:len(pc)]==pc
PO=len(pc)
def red1(v): return v-N_ORD if v>=N_ORD else v
A=[];B=[]
for i in range(N):
    h0=red1(int.from_bytes(prg[i][:32],'big')); h1=red1(int.from_bytes(prg[i][32:],'big'))
    t0=int.from_bytes(pairs[PO+64*i:PO+64*i+32],'big'); t1=int.from_bytes(pairs[PO+64*i+32:PO+64*i+64],'big')
    if cs[i]==0: A.append((-h0)%N_ORD); B.append((-h1)%N_ORD)
    else: A.append((h0+t0)%N_ORD); B.append((h1+t1)%N_ORD)
T=D+corr+s1+s2+resp+pairs
d=b3(T,derive="KARVO Transcript V0")
def xof(tag,dg,cnt):
    o=b3(bytes([tag])+dg,derive="KARVO two-party multiplier V0",length=64*max(cnt,1))
    return [int.from_bytes(o[64*k:64*k+64],'big')%N_ORD for k in range(cnt)]
ct=xof(1,d,count); ch=xof(2,d,count)
chk=m10[0]
rvals=[int.from_bytes(chk[32*i:32*i+32],'big') for i in range(416)]
assert chk[416*32]==count
yv=[int.from_bytes(chk[416*32+1+32*k:416*32+1+32*k+32],'big') for k in range(count)]
ok=all(rvals[i]==sum(cs[416*k+i]*yv[k]-ct[k]*A[416*k+i]-ch[k]*B[416*k+i] for k in range(count))%N_ORD for i in range(416))
print('check equation with the protocol transcript holds:', ok)
gx=b3(b'',derive="KARVO ECDSA 2PMUL GADGET SEED V0",length=160*32)
g=[1<<(8*(31-i//8)+(i%8)) for i in range(256)]+[red1(int.from_bytes(gx[32*i:32*i+32],'big')) for i in range(160)]
beta=[sum(g[i] for i in range(416) if cs[416*k+i])%N_ORD for k in range(count)]
print('bob values match:', [b.to_bytes(32,'big') for b in beta]==L['bob_values'])
print('bob rows match:', [a.to_bytes(32,'big') for a in A]==L['bob_rows'])
print('adjust layouts:', [len(x) for x in m10[1:]], [len(x) for x in m20], m20[0][:1].hex())

al=[int.from_bytes(x,'big') for x in L['alice_values']]; xr=[int.from_bytes(x,'big') for x in L['alice_rows']]
print('oracle x+A = c*alpha:', all((xr[i]+A[i])%N_ORD==(cs[i]*al[i//416])%N_ORD for i in range(N)))
