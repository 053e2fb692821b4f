#ifndef OVRA_BRIDGE_H
#define OVRA_BRIDGE_H

/*
 * The application side of the Ovra browser bridge, for any language that can call C (C99).
 *
 * A browser extension in each browser profile reports its tabs to a mailbox directory per
 * browser; through this interface an application lists those tabs, publishes an audio mix per
 * tab, asks one tab to play or pause, registers the native-messaging host with a browser and
 * builds the link to the extension's store page.
 *
 * Conventions of every function:
 *
 *  - Strings are UTF-8 and end with a NUL byte, in both directions.  Text that is not valid
 *    UTF-8 is refused with an error, never altered.
 *  - Every `char *` returned belongs to the caller, who frees it with ovra_string_free().
 *    Nothing else returned needs freeing, and the library keeps no pointer it was given.
 *  - `error` may be NULL when the caller does not want the reason.  Otherwise `*error` is set on
 *    every call: to NULL on success, and on failure to a new ovra_error that the caller frees
 *    with ovra_error_free() (so free or take any earlier error before passing the same
 *    variable again).
 *  - No call throws, aborts or crashes on bad input: NULL arguments, text that is not UTF-8,
 *    malformed JSON and missing files give a failure with an error, the running out of memory
 *    included.
 *  - A browser is named by its bundle identifier or its name in the library's table, in any
 *    ASCII case: "chrome", "Chrome for Testing", "org.mozilla.firefox", "safari".
 *
 * Threads:
 *
 *  - Every function may be called from any thread, and several at the same time, on the same
 *    handle too, with one exception: ovra_bridge_close() must not overlap another call on the
 *    same handle, and the handle is not used after it.
 *  - All handles of one browser in a process share that browser's one bridge: its published
 *    mixes and its pending play/pause commands.  Its mailbox lies below the home directory the
 *    process has when the first handle (of any browser) is opened.
 *  - A bridge writes its state file from a queue of its own, one write at a time, in the order
 *    asked.  ovra_bridge_publish_json() and ovra_bridge_send_playback() return once their write
 *    has run; when several threads write to one browser at once, the answer each gets is that
 *    of the last write made before it returned.
 *  - Every writer of a mailbox's state file, in any process, takes the mailbox's lock first.  A
 *    write waits at most 3 seconds for one other writer to let go (longer only while the lock
 *    keeps changing hands), saying once on standard error after half a second which process it
 *    waits for, then fails with an error naming the lock and its holder.  A lock file that
 *    cannot serve (a symbolic link, a folder, another user's file) fails the write at once,
 *    with the command that clears it.
 *
 * Nothing here starts a process or opens a network connection: the browsers' side is reached
 * through the mailbox files alone.
 */

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define OVRA_BRIDGE_API __attribute__((visibility("default")))
#else
#define OVRA_BRIDGE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One browser's end of its mailbox directory. */
typedef struct ovra_bridge ovra_bridge;
/* Why a call failed, for a person: what failed and why. */
typedef struct ovra_error ovra_error;

/*
 * Opens the bridge of `browser`.  NULL with an error when no browser has that name, when it
 * has no mailbox at all (Safari in a build with neither an application group nor a development
 * mailbox), or when another user could swap the mailbox or a folder on the way to it from the
 * home (the error names it and says what to do).  The mailbox itself need not exist yet: a
 * browser is registered at any time.
 */
OVRA_BRIDGE_API ovra_bridge* ovra_bridge_open(const char* browser, ovra_error** error);

/* Releases the handle (NULL is ignored).  The browser's bridge and what it wrote stay. */
OVRA_BRIDGE_API void ovra_bridge_close(ovra_bridge* bridge);

/*
 * The tabs that the browser's profiles report, as one JSON array of objects with the members
 * "browser" (bundle identifier), "id" (the tab identifier to publish under), "profile", "state"
 * ("live", or "idle" for a profile that reported 6 to 120 seconds ago) and "tab" (the tab as
 * reported: "id", "playing", "url", "title", and "spatialized" and "route" when reported).
 * Idle profiles count only with `retain_idle` nonzero, and only when they list tabs; their tabs
 * show as not playing.  The text "null" when no profile counts (nothing has reported, or the
 * mailbox does not exist), "[]" when profiles report without tabs.  Page titles and addresses
 * come from web pages: treat them as outside input.  NULL with an error only for a NULL bridge
 * or when memory runs out.
 */
OVRA_BRIDGE_API char* ovra_bridge_inventory_json(ovra_bridge* bridge, int retain_idle, ovra_error** error);

/*
 * Publishes the mixes of the browser's tabs: a JSON object from tab identifier to mix, e.g.
 * {"extension-0123...":{"gain":0.5,"spatial":true,"x":1,"y":0,"z":-1,"earlyReflections":0.2}}
 * ("earlyReflections" may be left out), at most 4 MiB.  It replaces everything published
 * before for this browser; an empty object clears it.  The browsers' answers stay active while
 * the state file is younger than 6 seconds, so an application publishes at least every few
 * seconds: unchanged mixes are written again at most every 1.5 seconds, and not at all when
 * they are empty and `keep_alive` is 0 (then the answers turn inactive).  Returns 1 once the
 * mixes are written (or were, unchanged, less than 1.5 seconds ago); 0 with an error when the
 * text is not such an object or the state file cannot be written (when the mailbox does not
 * exist: register the browser first).
 */
OVRA_BRIDGE_API int ovra_bridge_publish_json(ovra_bridge* bridge, const char* mixes_json, int keep_alive,
                                             ovra_error** error);

/*
 * Asks the tab `tab_id` (an "id" of the inventory) to play (`play` 1) or pause (`play` 0).  The
 * tab may belong to a live or an idle profile.  Returns 1 once the command is in the state
 * file, where the tab's extension finds it within its 6-second life; 0 with an error when
 * `play` is neither 0 nor 1, the tab is not in the inventory, or the state file cannot be
 * written.
 */
OVRA_BRIDGE_API int ovra_bridge_send_playback(ovra_bridge* bridge, const char* tab_id, int play, ovra_error** error);

/*
 * Registers the native-messaging host with `browser`: creates its mailbox (mode 0700) and
 * writes the host manifest where the browser reads it.  The host is "OvraBrowserHost" beside
 * the running application's main executable, and the extension identity comes from its
 * bundle's Info.plist.  Returns 1, or 0 with an error saying what is missing or what the
 * system refused.  Safari needs no registration (0 with an error).
 */
OVRA_BRIDGE_API int ovra_register_browser(const char* browser, ovra_error** error);

/*
 * The page of the extension in the Chrome Web Store for `browser`; NULL when there is none:
 * for Firefox, an unknown browser or NULL, an application without a valid extension identity,
 * or unless its Info.plist sets "OvraChromiumStoreEnabled" to true.
 */
OVRA_BRIDGE_API char* ovra_store_url(const char* browser);

/*
 * The tab identifier of tab number `tab` of the profile named `profile` (the "profile" of the
 * inventory): "extension-" and 32 lower-case hexadecimal digits.  NULL for a NULL profile or
 * one that is not valid UTF-8.
 */
OVRA_BRIDGE_API char* ovra_tab_id(const char* profile, int64_t tab);

/* The reason, for a person.  Never NULL: "" for a NULL error.  Lives as long as the error. */
OVRA_BRIDGE_API const char* ovra_error_message(const ovra_error* error);

/* Frees an error (NULL is ignored). */
OVRA_BRIDGE_API void ovra_error_free(ovra_error* error);

/* Frees a string returned by this library (NULL is ignored). */
OVRA_BRIDGE_API void ovra_string_free(char* text);

#ifdef __cplusplus
}
#endif

#endif /* OVRA_BRIDGE_H */
