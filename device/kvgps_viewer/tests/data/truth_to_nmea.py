# NMEA epochs (GGA, GSA, GSV, RMC, GLL) of a truth track, one a second, as
# a receiver on it would write them: argument 1 is the truth CSV (seconds,
# lat, lon, height; 10 rows a second), the text goes to standard output.
import sys, math
def cs(body):
    x = 0
    for c in body: x ^= ord(c)
    return '$%s*%02X\r\n' % (body, x)
def ddmm(deg, lat):
    h = ('N' if deg >= 0 else 'S') if lat else ('E' if deg >= 0 else 'W')
    deg = abs(deg); d = int(deg); m = (deg - d) * 60.0
    m4 = round(m * 10000)
    if m4 >= 600000: d += 1; m4 -= 600000
    return ('%02d%02d.%04d' if lat else '%03d%02d.%04d') % (d, m4 // 10000, m4 % 10000), h
rows = [list(map(float, l.split(','))) for l in open(sys.argv[1]) if l.strip()]
start = 1 * 3600 + 29 * 60 + 42  # 01:30:00 GPS is 01:29:42 UTC
sats = [(5, 45, 40), (13, 60, 130), (15, 25, 210), (18, 70, 300), (20, 35, 45), (23, 15, 170), (24, 50, 260), (29, 20, 330)]
out = []
for t in range(0, 60):
    r = rows[t * 10]
    n = rows[min(t * 10 + 10, len(rows) - 1)]
    p = rows[max(t * 10 - 10, 0)]
    s = start + t
    utc = '%02d%02d%02d.00' % (s // 3600, s // 60 % 60, s % 60)
    lat, ns = ddmm(r[1], True); lon, ew = ddmm(r[2], False)
    dn = (n[1] - p[1]) * 111320.0 / ((n[0] - p[0]) or 1)
    de = (n[2] - p[2]) * 111320.0 * math.cos(math.radians(r[1])) / ((n[0] - p[0]) or 1)
    knots = math.hypot(dn, de) / 0.514444
    course = math.degrees(math.atan2(de, dn)) % 360.0
    used = [x[0] for x in sats[: 4 + t % 5]]
    pdop, hdop, vdop = 1.5 + (t % 7) / 10, 0.8 + (t % 5) / 10, 1.2 + (t % 3) / 10
    out.append(cs('GPGGA,%s,%s,%s,%s,%s,1,%02d,%.1f,%.1f,M,,M,,0000' % (utc, lat, ns, lon, ew, len(used), hdop, r[3])))
    out.append(cs('GPGSA,A,3,' + ','.join('%02d' % u for u in used) + ',' * (12 - len(used)) + ',%.1f,%.1f,%.1f' % (pdop, hdop, vdop)))
    for m in range(2):
        body = 'GPGSV,2,%d,08' % (m + 1)
        for (prn, el, az) in sats[m * 4:m * 4 + 4]:
            body += ',%02d,%02d,%03d,%02d' % (prn, el, (az + t) % 360, 30 + prn % 20)
        out.append(cs(body))
    out.append(cs('GPRMC,%s,A,%s,%s,%s,%s,%.2f,%.2f,010122,,A' % (utc, lat, ns, lon, ew, knots, course)))
    out.append(cs('GPGLL,%s,%s,%s,%s,%s,A,A' % (lat, ns, lon, ew, utc)))
sys.stdout.write(''.join(out))
