# Checks one honest legacy signature of three signers from the wire dump of
# the ecdsa_legacy_tests case LegacySignTest.WireDumpForAnOutsideReference,
# with b3sum and python-ecdsa only: every instance tag derived from the coin
# toss and the labels, who sends what on which instance and how long it is,
# every commitment, the mask and gamma checks, and the record.
#   LEGACY_SIGN_DUMP=sign.txt ecdsa_legacy_tests --gtest_filter='*SignTest.WireDump*'
#   /usr/bin/python3 signature.py   (reads sign.txt in the current folder)
import subprocess, struct, collections, hashlib
from ecdsa import SECP256k1, VerifyingKey
from ecdsa.ellipticcurve import INFINITY
from ecdsa.util import sigdecode_der
G=SECP256k1.generator; n=SECP256k1.order
def kdf(ctx, data, length=32):
    out=subprocess.run(['b3sum','--no-names','-l',str(length),'--derive-key',ctx],input=data,capture_output=True,check=True).stdout
    return bytes.fromhex(out.decode().split()[0])
def child(parent, label):  # text label
    return kdf("UC_TAG KARVO v0.1", parent+bytes([len(label)])+label.encode())
def child3(parent, label, a, b):
    return kdf("UC_TAG KARVO v0.1", parent+bytes([len(label)])+label.encode()+struct.pack('<HH',a,b))
def pt(b): return VerifyingKey.from_string(b,curve=SECP256k1).pubkey.point
def comp(P):
    return bytes([2+(P.y()&1)])+P.x().to_bytes(32,'big')
D={}; msgs=[]
for line in open('sign.txt'):
    p=line.split()
    if p[0]=='msg': msgs.append((int(p[1]),int(p[2]),bytes.fromhex(p[3])))
    else: D[p[0]]=bytes.fromhex(p[1])
root=D['root']; ids=[1,2,3]
toss={f:m[:32] for f,t,m in msgs if m[-32:]==root and len(m)==64}
digest=kdf("KARVO Generating UCTag V0", b''.join(struct.pack('<H',i)+toss[i] for i in sorted(toss)))
E0=kdf("UC_TAG KARVO v0.1", root+digest)
tags={}
SI=child(E0,"ECDSA Signer Init"); SM=child(SI,"SIGNING INIT TO MODULAR INVERSE INIT")
ES=child(E0,"ECDSA Sign"); SA=child(ES,"SIGNING TO MODULAR INVERSE SAMPLE")
tags[ES]='ES'; tags[child(ES,"SIGN TO COMMIT GAMMAS")]='SG'
for lab,nm in (("MODULAR INVERSE COMMIT PHI",'CP'),("MODULAR INVERSE COMMIT PUB U",'CU'),("MODULAR INVERSE COMMIT PUB V TILDE",'CV')): tags[child(SA,lab)]=nm
for a in ids:
    for b in ids:
        if a<b:
            sp=child3(SM,"MODULAR INVERSE TO MULT v0.1",a,b); e1=child(sp,"MUL TO COTE TAG v0.1"); e2=child(e1,"COTE TO ROTE"); e3=child(e2,"BASE OT")
            tags[e1]='setup-E1 %d%d'%(a,b); tags[e2]='setup-E2 %d%d'%(a,b); tags[e3]='setup-E3 %d%d'%(a,b)
            gp=child3(SA,"MODULAR INVERSE TO MULT v0.1",b,a); g1=child(gp,"MUL TO COTE TAG v0.1"); g2=child(g1,"COTE TO ROTE")
            tags[gp]='pair-E0 %d%d'%(a,b); tags[g1]='pair-E1 %d%d'%(a,b); tags[g2]='pair-E2 %d%d'%(a,b)
by=collections.defaultdict(list); unknown=0
for f,t,m in msgs:
    tg=m[-32:]
    if tg==root: continue
    if tg not in tags: unknown+=1; continue
    by[tags[tg]].append((f,t,m[:-32]))
print('messages on tags not derived here:', unknown)
for k in sorted(by):
    print(k, [(f,t,len(p)) for f,t,p in by[k]])
def commit(tag, who, vals): return kdf("KARVO ECDSA COMMIT V0", tag+struct.pack('<H',who)+b''.join(struct.pack('<H',i) for i in ids)+vals)
inv={v:k for k,v in tags.items()}
ok=True
open_={}
for nm,size in (('CP',32),('CU',33),('CV',33),('SG',66)):
    cm={};op={}
    for f,t,p in by[nm]:
        (cm if len(p)==32 and f not in cm else op).setdefault(f,p) if len(p)==32 and size!=32 else None
    # split per sender: first message is the commitment, second the opening
    per=collections.defaultdict(list)
    for f,t,p in by[nm]:
        if t==min(x for x in ids if x!=f): per[f].append(p)
    for f,(c,o) in per.items():
        good = commit(inv[nm],f,o)==c and len(o)==size
        ok&=good
    open_[nm]={f:v[1] for f,v in per.items()}
print('commitments recomputed:', ok)
phi=1
for f,o in open_['CP'].items(): phi=phi*int.from_bytes(o,'big')%n
U=INFINITY; V=INFINITY
for f,o in open_['CU'].items(): U=U+pt(o)
for f,o in open_['CV'].items(): V=V+pt(o)
print('V = Phi*G:', V==phi*G)
PA=INFINITY; PB=INFINITY
for f,o in open_['SG'].items(): PA=PA+pt(o[:33]); PB=PB+pt(o[33:])
PK=pt(D['pk'])
print('gammas: sum P_A identity', PA==INFINITY, ' sum P_B = PK', PB==PK)
shares={}
for f,t,p in by['ES']:
    shares[f]=int.from_bytes(p,'big')
s=sum(shares.values())%n
r=U.x()%n; flip=s>(n-1)//2
if flip: s=n-s
v=((U.y()&1)^flip) + (2 if U.x()>=n else 0)
rec=D['record']
print('record r,s,v:', rec[:32]==r.to_bytes(32,'big'), rec[32:64]==s.to_bytes(32,'big'), rec[64]==v)
rr,ss=sigdecode_der(rec[65:],n); print('DER:', (rr,ss)==(r,s))
vk=VerifyingKey.from_string(D['pk'],curve=SECP256k1)
print('verifies:', vk.verify_digest(rec[:64],D['hash'],sigdecode=lambda sig,o:(int.from_bytes(sig[:32],'big'),int.from_bytes(sig[32:],'big'))))
