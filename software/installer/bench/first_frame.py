#!/usr/bin/env python3
# Time from starting build/bin/Installer to the first painted frame of its first screen (the
# red install button on the real window), on Xvfb against the loopback release server; median
# of seven runs. Each poll is one x11-driver capture, so the figure is an upper bound by one poll.
# Given several installer executables, it runs them in turn (one run of each per round), so a
# change in the machine's load weighs on all of them alike.
#   software/installer/bench/first_frame.py [INSTALLER...]   (after scripts/build)
import os, sys, subprocess, time, struct, zlib, statistics, tempfile
repo = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
B = os.path.join(repo, 'build', 'bin'); D = tempfile.mkdtemp(prefix='first_frame_')
installers = sys.argv[1:] or [B+'/Installer']
os.makedirs(D+'/home', exist_ok=True)
n = 93
while os.path.exists('/tmp/.X%d-lock' % n): n += 1
display = ':%d' % n
xv=subprocess.Popen(['Xvfb',display,'-screen','0','1280x1024x24','-nolisten','tcp'],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL)
sv=subprocess.Popen([B+'/release-server','--dir',D,'--license',os.path.join(repo,'software/installer/tests/data/licence/word_cp1250.rtf')],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL)
time.sleep(2); port=open(D+'/port').read().strip()
env=dict(os.environ, DISPLAY=display, HOME=D+'/home', XDG_RUNTIME_DIR=D+'/home', XDG_DATA_HOME=D+'/home/share', ZELVON_UPDATE_HOST='127.0.0.1:'+port, ZELVON_LICENSE_HOST='127.0.0.1:'+port, ZELVON_ANALYTICS_HOST='127.0.0.1:'+port, ZELVON_SENTRY_DSN='', ZELVON_CA_BUNDLE=D+'/cert.pem', ZELVON_DPI='96')
def painted():
    r=subprocess.run([B+'/x11-driver','--display',display,'shot','Installer',D+'/s.png'],env=env,capture_output=True)
    if r.returncode: return False
    # decode PNG pixel (470,365) via python zlib
    data=open(D+'/s.png','rb').read(); i=8; idat=b''; w=h=0
    while i<len(data):
        n,t=struct.unpack('>I4s',data[i:i+8]); c=data[i+8:i+8+n]
        if t==b'IHDR': w,h,bd,ct=struct.unpack('>IIBB',c[:10])
        if t==b'IDAT': idat+=c
        i+=12+n
    raw=zlib.decompress(idat); bpp=4 if ct==6 else 3; stride=w*bpp+1
    rows=[]; prev=bytearray(w*bpp)
    for y in range(366):
        f=raw[y*stride]; line=bytearray(raw[y*stride+1:(y+1)*stride])
        for x in range(len(line)):
            a=line[x-bpp] if x>=bpp else 0; b=prev[x]; cc=prev[x-bpp] if x>=bpp else 0
            if f==1: line[x]=(line[x]+a)&255
            elif f==2: line[x]=(line[x]+b)&255
            elif f==3: line[x]=(line[x]+(a+b)//2)&255
            elif f==4:
                p=a+b-cc; pa,pb,pc=abs(p-a),abs(p-b),abs(p-cc)
                line[x]=(line[x]+(a if pa<=pb and pa<=pc else b if pb<=pc else cc))&255
        prev=line
    px=prev[470*bpp:470*bpp+3]
    return tuple(px)==(0xcc,0,0)
times={i: [] for i in installers}
print('load (1, 5, 15 min):', open('/proc/loadavg').read().split()[:3])
for run in range(7):
    for installer in installers:
        t0=time.monotonic(); p=subprocess.Popen([installer],env=env,stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL)
        while not painted():
            if time.monotonic()-t0>20: break
        times[installer].append(time.monotonic()-t0); p.kill(); p.wait(); time.sleep(0.3)
for installer, t in times.items():
    print(installer, 'start to first painted frame (ms):', [round(x*1000) for x in t], 'median', round(statistics.median(t)*1000))
print('load (1, 5, 15 min):', open('/proc/loadavg').read().split()[:3])
sv.terminate(); xv.terminate()
