#pragma once

#include <QString>

// Deployment settings, fixed for the whole process: built-in defaults from the
// build, overridden by an INI file that the uploader reads once at start
// (/etc/tolvo/pagewell.conf, or the file named by the environment variable
// TOLVO_SETTINGS) and hands to what needs it.
//
//   [service] print_url, wx_url, wss_url, website_url, update_platform
//   [paths]   data_dir, spool_dir, package_dir
//   [tls]     ca_file   (extra PEM authorities, trusted besides the system store)
//
// Nothing here can switch certificate verification off.
//
// Reading them yields settings and, beside them, what went wrong: never a
// Result. A settings file that cannot be read still leaves settings to run
// on (the defaults), and its reason must reach the log that those very
// settings are needed to set up, so it is a warning next to the value, not
// the absence of one.
struct Settings {
    QString printUrl;    // https origin, no path, no trailing slash
    QString wxUrl;       // https origin, also the base of the QR-code text
    QString wssUrl;      // wss origin, used unchanged
    QString websiteUrl;
    QString updatePlatform;  // this package's name in the update check
    QString dataDir;     // holds the working root "QORVPrint"
    QString spoolDir;    // spool root, no trailing slash
    QString packageDir;  // package folder, no trailing slash
    QString caFile;      // empty: system store only

    QString productPageUrl() const { return websiteUrl + QStringLiteral("/home/index/product/p/61.html"); }

    static Settings builtIn();
    // Defaults overridden by the file; a file that cannot be read or parsed
    // leaves the defaults and puts the reason into *error.
    static Settings fromFile(const QString& path, QString* error = nullptr);
    // TOLVO_SETTINGS when set, else the installed settings file.
    static QString filePath();
    // fromFile(filePath()). Read before logging is set up (the settings say
    // where the logs go), so what went wrong is put into *warning for the
    // caller to log; an installation without the settings file runs on the
    // defaults and has nothing to report, a file that was asked for and is
    // missing does.
    static Settings load(QString* warning);
};
