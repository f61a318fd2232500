# The errno module and OSError's errno attribute.
import errno
print(errno.ENOENT, errno.EIO, errno.EEXIST, errno.EINVAL, errno.EACCES, errno.ENOSPC, errno.EROFS)
print(errno.errorcode[errno.ENOENT], errno.errorcode[2], errno.errorcode[errno.EAGAIN])
try:
    raise OSError(errno.EEXIST, "exists")
except OSError as e:
    print(e.errno == errno.EEXIST, e.args)
