#ifndef QUIB_SHARVEX_SHARVEXFILE_H
#define QUIB_SHARVEX_SHARVEXFILE_H

// Shared images: named byte streams that one side fills while another side reads them, at the
// same time, across processes or between threads of one process. The bytes pass through a fixed
// ring in shared memory; a writer blocks while the ring is full, a reader while it is empty.
//
// Roles. Any number of objects may attach to one share (the one that creates it, a writer, a
// reader, short-lived objects that only stop it). The first object that writes (WriteShare or
// FinishShare) becomes the share's only writer, the first that reads its only reader; another
// object that tries to write (read) afterwards gets SharvexNotReady.
//
// End of the image. The image is complete when the writer has written the announced size
// (SetShareSize), or, without an announced size, when the writer called FinishShare. The reader
// gets every byte and then 0. The reader never gets 0 for an incomplete image: a writer that
// closes, is stopped or dies before the image is complete leaves the reader an error once the
// bytes written so far are read (SharvexTruncated, SharvexStopped, SharvexPeerLost).
//
// Stop. StopShare, from any attached object in any process, wakes every waiting reader and
// writer, which return SharvexStopped, as does every later read or write. A share stays stopped.
// Only a complete image outlives a stop: its reader still gets the rest and then 0, because
// producers stop the share on every path, also after the whole image went in.
//
// Death of a peer. Waits are timed; a side that has waited 100 ms checks that its peer process
// still runs, so the survivor of a crash returns SharvexPeerLost within a fraction of a second.
// A side whose peer has not read (written) yet waits as long as another live object is
// attached or it is itself the creator, whose name others can still open; otherwise it returns
// SharvexPeerLost.
//
// Owner-only: the share can be opened by the user who created it only. Names are 1 to 255
// bytes without '/', '\\' or control characters and not "." or "..", e.g.
// "burn1234.txt.xxx_mem".
//
// Cleanup. The name disappears when the last live attached object closes (objects of processes
// that died do not count), or as soon as that object's read or write returns SharvexPeerLost;
// the memory goes with the last mapping. On Linux a share whose attached processes all died
// stays behind under its name: CreateShare of that name reclaims it, OpenShare refuses it, and
// ReclaimLeftovers removes every such share of a name pattern.
//
// Waiting. A side that must wait polls the other side's counter for a few microseconds only
// while that side is awake and the process may run on more than one processor, and only while
// such polls pay (after polls that ended empty-handed it sleeps at once, for a growing number
// of waits); then it sleeps until woken. A writer that found the ring full is woken once half
// the ring is free; a reader that found it empty once half of it has come, the image is
// complete, or 2 ms have passed (a poll already ends at a quarter). A fast side and a slow
// side so take turns in large pieces, whatever the sizes of their calls, and bytes a pausing
// writer leaves in the ring wait at most 2 ms.
//
// Threads: one object is used by one thread at a time, except StopShare and GetShareSize, which
// any thread may call while another thread waits in ReadShare or WriteShare of the same object.
// CloseShare and Release must not overlap other calls on the same object. Different objects
// are independent. No call throws.

// Negative results of WriteShare, ReadShare and FinishShare.
enum SharvexError {
    SharvexStopped = -1,    // the share was stopped (StopShare)
    SharvexPeerLost = -2,   // the other side died, or left before the image was complete
    SharvexTruncated = -3,  // the writer closed before the image was complete
    SharvexBeyondSize = -4, // the write would pass the announced size or follow FinishShare;
                            // nothing was written
    SharvexNotReady = -5,   // not attached, bad arguments, or another object has the role
    SharvexWouldBlock = -6, // wait 0 and nothing to read yet
    SharvexBroken = -7      // the share's lock cannot be recovered
};

class ISharvexFile
{
public:
    // A new, unattached object, or null when memory is short.
    static ISharvexFile* CreateInstance();
    // Closes the share when attached and destroys the object.
    void Release();
    // The same on `file`; does nothing when it is null.
    static void Release(ISharvexFile* file);
    // Removes the leftovers among the shares whose names start with `prefix` and end with
    // `suffix`: shares of the current user that every attached process left by dying (a crash,
    // a kill). A share with a live process attached, one still being created, another user's
    // object and anything that is not a share are left alone. Returns the count removed; 0 on
    // Windows, where nothing is left behind.
    static int ReclaimLeftovers(const char* prefix, const char* suffix);

    // Creates the share `name` with a ring of `size` bytes and attaches to it. `size` is
    // rounded up to a power of two within 64 KiB..64 MiB; 0 or less gives 1 MiB. Non-zero when
    // the name was free (or held a leftover of processes that all died, which is reclaimed) and
    // the share was created; 0 for a name in use, an invalid name, an attached object, or a
    // system failure (no memory left in the shared-memory file system included).
    virtual int CreateShare(const char* name, int size) = 0;
    // Attaches to the existing share `name`. Non-zero on success; 0 when there is none, when it
    // belongs to another user, is not a share, is a leftover of dead processes, or the object
    // is attached already.
    virtual int OpenShare(const char* name) = 0;
    // The image size the writer announced, in bytes; 0 while none is known or when unattached.
    virtual long long GetShareSize() = 0;
    // Announces the image size in bytes; any attached object may, normally the writer before
    // writing. Ignored when `size` is 0 or less, below the bytes already written, or once the
    // image is complete; otherwise a later call replaces the size.
    virtual void SetShareSize(long long size) = 0;
    // Appends `length` bytes; makes this object the writer. With `wait` non-zero blocks while
    // the ring is full and returns `length`; with `wait` 0 writes what fits now and returns the
    // count (possibly 0). A negative SharvexError on failure; a call that fails midway has
    // written part of the bytes. A write beyond the announced size writes nothing.
    virtual int WriteShare(const char* buffer, int length, int wait) = 0;
    // Copies up to `length` bytes in order; makes this object the reader. With `wait` non-zero
    // blocks while the ring is empty; with `wait` 0 returns SharvexWouldBlock instead. Returns
    // the count copied (1..length, fewer when fewer are there), 0 at the end of a complete image
    // (and for `length` 0), or a negative SharvexError.
    virtual int ReadShare(char* buffer, int length, int wait) = 0;
    // Detaches. A writer that closes before the image is complete leaves it truncated; a reader
    // that closes before the end makes later writes fail with SharvexPeerLost. Does nothing
    // when unattached.
    virtual void CloseShare() = 0;
    // Stops the share for every attached object in every process (see above). Does nothing
    // when unattached.
    virtual void StopShare() = 0;
    // Declares the image complete (makes this object the writer). 0 on success; with an
    // announced size that was not reached, SharvexTruncated and nothing changes; another
    // negative SharvexError when stopped, not attached or not the writer.
    virtual int FinishShare() = 0;

    // Zero copy. The writer may fill the ring in place and the reader use the bytes where they
    // lie, instead of WriteShare and ReadShare (which stay; a side may mix both kinds of call).
    //
    // ReserveShare makes this object the writer and sets `*span` to the free bytes that follow
    // the stream's end without a wrap of the ring (a later reservation continues at the ring's
    // start), never more than the announced size leaves. With `wait` non-zero it blocks while
    // the ring is full; with `wait` 0 it returns 0 instead. Returns the span's length (> 0), 0,
    // or a negative SharvexError; SharvexBeyondSize when the announced size is reached or
    // after FinishShare. Nothing is visible to the reader until CommitShare.
    virtual int ReserveShare(char** span, int wait) = 0;
    // Appends the first `length` bytes of the span last reserved (0 up to its length); the
    // rest of it is given up (the next ReserveShare hands it out again). 0 on success (and for
    // `length` 0); SharvexNotReady for a length beyond the span (any length > 0 without a
    // reservation), SharvexStopped when the share was stopped (nothing is appended).
    virtual int CommitShare(int length) = 0;
    // Makes this object the reader and sets `*span` to the next bytes of the stream that lie
    // in the ring without a wrap (the bytes after a wrap come with the next call). With `wait`
    // non-zero blocks while the ring is empty; with `wait` 0 returns SharvexWouldBlock
    // instead. Returns the span's length (> 0), 0 at the end of a complete image, or a
    // negative SharvexError, as ReadShare. The bytes stay valid and in place until
    // ConsumeShare.
    virtual int PeekShare(const char** span, int wait) = 0;
    // Removes the first `length` bytes of the span last peeked (0 up to its length) from the
    // stream, freeing their room for the writer; the rest stays for the next PeekShare or
    // ReadShare. 0 on success; SharvexNotReady for a length beyond the span or without a peek.
    virtual int ConsumeShare(int length) = 0;

    ISharvexFile(const ISharvexFile&) = delete;
    ISharvexFile& operator=(const ISharvexFile&) = delete;

protected:
    ISharvexFile() = default;
    virtual ~ISharvexFile() = default;
};

#endif
