/*
 * Holds the application's English texts and finds them by key. Localized passes a key to the one
 * table that EnglishStrings keeps, and the table searches its map and gives the stored text back.
 * Nothing here changes the table once it is built. A text comes back exactly as stored: place
 * markers such as %1 are still in it, and putting values in their place is left to whoever asked.
 */
#include "app/platform/Strings.h"

namespace platform {

// Keys are compared as whole strings, so case and spaces count: "CANCEL" gives "Cancel", while
// "cancel" has no entry and comes back unchanged. The result is a QString of the caller's own,
// which can be altered without touching the table.
QString StringTable::lookup(const QString& key) const {
    // find rather than operator[], which would insert an empty text for an unknown key and cannot
    // be called on a const map.
    const auto it = m_entries.find(key);
    // An unknown key is not reported: the caller cannot tell it from an entry whose text equals
    // its key, as with "OK" and "PTZ".
    return it != m_entries.end() ? it->second : key;
}

// Every call returns the same object, which lives until the program's static objects are
// destroyed, so a caller may keep the reference but should not use it during that destruction.
const StringTable& EnglishStrings() {
    // Built on the first call; the language makes other threads that arrive meanwhile wait until
    // it is complete. A std::map keeps one entry per key and drops a second one without any error,
    // so a new entry needs a key not used yet. Keep the numbers of the place markers when editing
    // a text: QString::arg fills the lowest number first, so SITE_NOT_CONNECTED takes three
    // values, the site, then what stands in the brackets, with the port last.
    static const StringTable table({
        {"OK", "OK"},
        {"ERR_INTERNAL", "Error"},
        {"ERR_NETWORK", "Network error"},
        // A connection that failed for a cause the client can tell says the
        // cause as its message (FAILURE_...); these two stand for a
        // connection that could not be made or was lost for none it knows.
        // The informative text names the site and ends with the advice that
        // fits the cause (ADVICE_...).
        {"ERR_CONNECT_ATTEMPTION_FAILURE", "The connection to the DVR could not be made."},
        {"SERVER_DISCONNECTED", "The connection to the DVR failed or was lost."},
        {"SITE_LOST", "The connection to the site \"%1\" was lost."},
        {"SITE_LOST_CONNECTING", "The connection to the site \"%1\" was lost while connecting."},
        {"SITE_NOT_CONNECTED", "The connection to the site \"%1\" (%2, port %3) could not be made."},
        {"FAILURE_LOGIN_REFUSED", "The DVR refused the user name or the password."},
        {"FAILURE_UNREACHABLE",
         "The DVR could not be reached: the connection was refused, or the network or the host is unreachable."},
        {"FAILURE_HOST_NOT_FOUND", "No host of this address could be found."},
        {"FAILURE_NO_ANSWER", "The DVR did not answer in time."},
        {"FAILURE_CREDENTIAL_KEY",
         "The login to this DVR model needs the VeltroH credential key, which is not set or not valid."},
        {"FAILURE_CONNECTIONS_FULL", "The DVR refused the connection: it serves as many connections as it takes."},
        {"ADVICE_SETTINGS", "Check the address, port, user name and password."},
        {"ADVICE_LOGIN", "Check the user name and password."},
        {"ADVICE_ADDRESS_AND_PORT", "Check the address and the port."},
        {"ADVICE_ADDRESS", "Check the address."},
        {"ADVICE_NO_ANSWER", "Check that the address and the port are the DVR's and that it is switched on."},
        {"ADVICE_CREDENTIAL_KEY",
         "Give the key as 32 or 64 hexadecimal digits in the environment variable VELTROH_CREDENTIAL_KEY or in the "
         "file %1, then connect again."},
        {"ADVICE_CREDENTIAL_KEY_VARIABLE",
         "Give the key as 32 or 64 hexadecimal digits in the environment variable VELTROH_CREDENTIAL_KEY, then "
         "connect again."},
        {"ADVICE_CONNECTIONS_FULL",
         "Close another connection to this DVR (another client or viewer), or wait a while, then connect again."},
        {"ADVICE_LOST", "Check that the DVR is switched on and that the network reaches it, then connect again."},
        {"ERR_NOT_SUPPORTED_MODELID", "Choose the DVR model of the site."},
        // A model a list written elsewhere holds: the detail names it.
        {"ERR_MODEL_NOT_SERVED", "The desktop client does not serve this DVR model."},
        {"MODEL_NOT_SERVED", "Model %1 is reached through the client library only. The site list is unchanged."},
        {"MODEL_NOT_OFFERED", "Model %1 (not supported)"},
        {"ERR_SITE_NAME_EMPTY", "Enter a site name."},
        {"ERR_SITE_NAME_DUPLICATE", "A site with this name is already in the list."},
        {"ERR_PTZ_NOT_SUPPORT", "This camera has no pan-tilt-zoom control."},
        {"ERR_PORT_RANGE", "The port must be a number from 1 to 65535."},
        {"ERR_ADDRESS_EMPTY", "Enter the address of the DVR."},
        {"ERR_TEXT_TOO_LONG", "%1: a site keeps at most %2 characters; the rest was left out."},
        {"CONNECTION_TITLE", "Connect to a DVR"},
        {"SITE_NAME", "Site name"},
        {"DVR_MODEL", "DVR model"},
        {"ADDRESS", "Address"},
        {"PORT", "Port"},
        {"USER", "User"},
        {"PASSWORD", "Password"},
        {"SAVE_PASSWORD", "Save password"},
        {"CONNECT", "Connect"},
        {"DISCONNECT", "Disconnect"},
        {"CANCEL", "Cancel"},
        {"ADD", "Add"},
        {"MODIFY", "Modify"},
        {"DELETE", "Delete"},
        {"SEARCH", "Search"},
        {"PTZ", "PTZ"},
        {"SNAPSHOT", "Snapshot"},
        {"SAVE", "Save"},
        {"SERVER", "Server"},
        {"CAMERA", "Camera"},
        {"ERR_SNAPSHOT_NOT_SAVED", "The snapshot could not be saved there."},
        {"ERR_SNAPSHOT_NOT_ON_SCREEN", "The selected camera is not on screen. Select a camera on screen first."},
        {"ERR_SNAPSHOT_NOT_WRITTEN", "The snapshot could not be written."},
        {"ERR_NO_SITE_SELECTED", "Select a site in the list first."},
        {"ERR_NO_SITE_NAMED", "No site of this name is in the list:"},
        {"EXIT_SEARCH", "Live"},
        {"NOT_CONNECTED", "Not connected"},
        {"LIVE_VIEW", "Live"},
        {"SEARCH_VIEW", "Search"},
        {"WINDOW", "Window"},
        {"CALENDAR", "Calendar"},
        {"DAY_RECORDS", "Day records"},
        {"NO_RECORDINGS", "No recordings on %1"},
        {"NO_RECORDINGS_FROM", "No recordings from %1 on"},
        {"NO_RECORDINGS_BEFORE", "No recordings before %1"},
        {"REC_CALENDAR", "Recordings"},
        {"CLOSE", "Close"},
        {"ABOUT_APP", "About %1"},
        {"HIDE_APP", "Hide %1"},
        {"QUIT_APP", "Quit %1"},
        {"HELP_APP", "%1 Help"},
    });
    return table;
}

// Needs no set-up beforehand: the first call from anywhere, even from another file's static
// initialiser, builds the table.
QString Localized(const QString& key) { return EnglishStrings().lookup(key); }

}  // namespace platform
