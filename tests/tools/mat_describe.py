# Prints what scipy.io.loadmat reads from a MAT file, one line per array:
# "<path> <dtype> <shape> <values in column order>" or "<path> struct <shape>",
# char arrays as "<path> char <shape> <repr of the texts>".
import sys

import numpy as np
import scipy.io as sio


def show(path, value, out):
    if isinstance(value, np.ndarray) and value.dtype.names:
        out.append("%s struct %s" % (path, "x".join(map(str, value.shape))))
        for index in np.ndindex(value.shape):
            for field in value.dtype.names:
                show("%s(%s).%s" % (path, ",".join(map(str, index)), field), value[index][field], out)
    elif isinstance(value, np.ndarray) and value.dtype.kind == "U":
        out.append("%s char %s %r" % (path, "x".join(map(str, value.shape)), value.tolist()))
    else:
        a = np.asarray(value)
        values = " ".join("%.9g" % x for x in a.flatten(order="F"))
        out.append(("%s %s %s %s" % (path, a.dtype, "x".join(map(str, a.shape)), values)).rstrip())


lines = []
data = sio.loadmat(sys.argv[1])
for name in sorted(data):
    if not name.startswith("__"):
        show(name, data[name], lines)
print("\n".join(lines))
