/*
 * Gives LinkSettings its operations by dispatching over the TransportSettings variant: each
 * forwards to the transport type's own member, and none answers empty, false or nullptr. It also
 * builds LinkStore on QSettings, with profiles as groups under "profiles". At construction the
 * flat top-level keys are migrated once into the default profile. A stored profile that is in use
 * rewrites those flat keys and "lastProfile". The const readers enter a group through a
 * const_cast, because QSettings' group calls are not const, and they always leave it before
 * returning.
 */
#include "link/link_settings.h"

#include "link/settings_store.h"

#include <QSettings>

#include <type_traits>

// --- one value over every transport ---------------------------------------------

namespace
{

// The alternatives of TransportSettings after none, one at a time.
template <std::size_t I = 1, typename F> void each_transport_type(F &&f)
{
    // Starts at index 1 to skip monostate and stops at the variant's size, so f gets a default
    // SerialSettings and then a default TcpSettings, each used only for its type.
    if constexpr (I < std::variant_size_v<TransportSettings>) {
        f(std::variant_alternative_t<I, TransportSettings>{});
        each_transport_type<I + 1>(std::forward<F>(f));
    }
}

template <typename T> constexpr bool is_none = std::is_same_v<std::decay_t<T>, std::monostate>;

// The legacy keys of the transport with this interface text; nullptr for
// an unknown one.
const LegacyKeys *legacy_keys_of(const QString &interface)
{
    const LegacyKeys *keys = nullptr;
    // The match is exact, with no trimming or lowering, so a stored interface text with other case
    // or blanks finds no keys.
    each_transport_type([&](const auto &type) {
        if (std::decay_t<decltype(type)>::interfaceName() == interface)
            keys = &std::decay_t<decltype(type)>::legacyKeys;
    });
    return keys;
}

} // namespace

bool LinkSettings::select_transport(const QString &name, TransportSettings &transport)
{
    bool found = false;
    each_transport_type([&](const auto &type) {
        using T = std::decay_t<decltype(type)>;
        // Once found, later alternatives are skipped, so the first type with that name wins.
        if (found || T::interfaceName() != name)
            return;
        found = true;
        // The values are kept when the type is already held; this is what lets LinkStore::load
        // overlay a profile on current settings.
        if (!std::holds_alternative<T>(transport))
            transport = T{};
    });
    // An unknown or empty name clears the transport to none.
    if (!found)
        transport = std::monostate{};
    return found;
}

QString LinkSettings::interface() const
{
    return std::visit(
        [](const auto &t) {
            if constexpr (is_none<decltype(t)>)
                return QString();
            else
                return t.interfaceName();
        },
        transport);
}

bool LinkSettings::usable() const
{
    return std::visit(
        [](const auto &t) {
            if constexpr (is_none<decltype(t)>)
                return false;
            else
                return t.usable();
        },
        transport);
}

bool LinkSettings::may_open() const
{
    return std::visit(
        [](const auto &t) {
            if constexpr (is_none<decltype(t)>)
                return false;
            else
                return t.may_open();
        },
        transport);
}

QString LinkSettings::line_name() const
{
    return std::visit(
        [](const auto &t) {
            if constexpr (is_none<decltype(t)>)
                return QString();
            else
                return t.line_name();
        },
        transport);
}

QStringList LinkSettings::message_arguments() const
{
    return std::visit(
        [this](const auto &t) {
            // For none the list still has four entries, with the timeout in second place, so each
            // message finds its arguments at the same positions.
            if constexpr (is_none<decltype(t)>)
                return QStringList{QString(), timeout_text(timeout), QString(), QString()};
            else
                return QStringList{t.interfaceName(), timeout_text(timeout), t.message_port_text(),
                                   t.message_param_text()};
        },
        transport);
}

std::unique_ptr<Transport> LinkSettings::make_transport() const
{
    return std::visit(
        [](const auto &t) -> std::unique_ptr<Transport> {
            if constexpr (is_none<decltype(t)>)
                return nullptr;
            else
                return t.make_transport();
        },
        transport);
}

LinkSettings LinkSettings::from_legacy(const QString &interface, double timeout,
                                       const QString &port, int param, const QString &dhcp)
{
    LinkSettings settings;
    settings.timeout = timeout;
    // Trimmed and lowered, so " Serial " selects the serial transport; an unknown interface leaves
    // none, and only the timeout survives.
    select_transport(interface.trimmed().toLower(), settings.transport);
    std::visit(
        [&](auto &t) {
            if constexpr (!is_none<decltype(t)>)
                t.take_legacy(port, param, dhcp);
        },
        settings.transport);
    return settings;
}

StoredLinkTexts LinkSettings::flat_texts() const
{
    StoredLinkTexts texts;
    texts.interface = interface();
    texts.timeout = timeout_text(timeout);
    std::visit(
        [&texts](const auto &t) {
            if constexpr (!is_none<decltype(t)>)
                t.give_legacy(texts.port, texts.param, texts.dhcp);
        },
        transport);
    return texts;
}

// --- the store ----------------------------------------------------------------------

namespace
{
const QString interfaceKey = QStringLiteral("interface");
const QString timeoutKey = QStringLiteral("timeout");
const QString portKey = QStringLiteral("port");
const QString paramKey = QStringLiteral("param");
const QString dhcpKey = QStringLiteral("dhcp");
const QString profilesGroup = QStringLiteral("profiles");
const QString lastProfileKey = QStringLiteral("lastProfile");

// With names kept free of slashes by valid_profile_name, each profile is one group level, e.g.
// "profiles/default".
QString group_of(const QString &profile)
{
    return profilesGroup + QLatin1Char('/') + profile;
}

QString key_text(const QSettings &settings, const char *key)
{
    // A transport may have no key for a slot (null); that slot reads as empty.
    return key ? settings.value(QLatin1String(key)).toString() : QString();
}
} // namespace

const QString LinkStore::defaultProfile = QStringLiteral("default");

LinkStore::LinkStore()
    : QSettings(settings_store::format(), QSettings::UserScope, settings_store::organisation(),
                settings_store::application())
{
    // Runs on every construction, but returns at once once a profiles group exists, so the copy
    // happens only once.
    migrate();
}

bool LinkStore::valid_profile_name(const QString &name)
{
    return !name.isEmpty() && name.trimmed() == name && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\'));
}

void LinkStore::migrate()
{
    if (childGroups().contains(profilesGroup))
        return;
    bool any = false;
    for (const QString &key : {interfaceKey, timeoutKey, portKey, paramKey, dhcpKey})
        any = any || contains(key);
    if (!any)
        return;
    // Copied as text, so that what does not read today still reads as it
    // did: the profile holds exactly what the keys held.
    const QString interface = value(interfaceKey).toString();
    // texts[0] is the timeout; texts[1..3] pair with targets[0..2] as port, param, dhcp.
    const QString texts[] = {value(timeoutKey).toString(), value(portKey).toString(),
                             value(paramKey).toString(), value(dhcpKey).toString()};
    const LegacyKeys *keys = legacy_keys_of(interface);
    beginGroup(group_of(defaultProfile));
    setValue(interfaceKey, interface);
    setValue(timeoutKey, texts[0]);
    // With an unknown interface only the interface and the timeout are copied into the profile;
    // the other three stay only in the top-level keys.
    if (keys) {
        const char *const targets[] = {keys->port, keys->param, keys->dhcp};
        for (int i = 0; i < 3; ++i) {
            if (targets[i])
                setValue(QLatin1String(targets[i]), texts[i + 1]);
        }
    }
    endGroup();
    // The migrated profile becomes the last used, and sync writes it at once.
    setValue(lastProfileKey, defaultProfile);
    sync();
}

QStringList LinkStore::profiles() const
{
    auto *self = const_cast<LinkStore *>(this);
    self->beginGroup(profilesGroup);
    QStringList names = childGroups();
    self->endGroup();
    // childGroups gives no promised order, so the names are sorted here.
    names.sort();
    return names;
}

bool LinkStore::has_profile(const QString &name) const
{
    return valid_profile_name(name) && profiles().contains(name);
}

QString LinkStore::last_profile() const
{
    const QString name = value(lastProfileKey).toString();
    // An absent, empty or malformed name falls back to the default profile.
    return valid_profile_name(name) ? name : defaultProfile;
}

StoredLinkTexts LinkStore::texts(const QString &profile) const
{
    if (!valid_profile_name(profile))
        return {};
    auto *self = const_cast<LinkStore *>(this);
    self->beginGroup(group_of(profile));
    StoredLinkTexts texts;
    texts.interface = value(interfaceKey).toString();
    texts.timeout = value(timeoutKey).toString();
    // The interface stored in the profile picks which of that transport's own keys fill the port,
    // param and dhcp slots.
    if (const LegacyKeys *keys = legacy_keys_of(texts.interface)) {
        texts.port = key_text(*this, keys->port);
        texts.param = key_text(*this, keys->param);
        texts.dhcp = key_text(*this, keys->dhcp);
    }
    self->endGroup();
    return texts;
}

void LinkStore::load(const QString &profile, LinkSettings &settings) const
{
    if (!valid_profile_name(profile)) {
        // An invalid name clears only the transport; the timeout keeps its value.
        settings.transport = std::monostate{};
        return;
    }
    auto *self = const_cast<LinkStore *>(this);
    self->beginGroup(group_of(profile));
    // Since select_transport keeps the values of a type already held, the transport's load changes
    // only what reads from the store.
    LinkSettings::select_transport(value(interfaceKey).toString(), settings.transport);
    std::visit(
        [this](auto &t) {
            if constexpr (!is_none<decltype(t)>)
                t.load(*this);
        },
        settings.transport);
    double storedTimeout = 0;
    // A timeout that does not parse or lies out of range leaves the previous value in place.
    if (parse_timeout_setting(value(timeoutKey).toString(), &storedTimeout))
        settings.timeout = storedTimeout;
    self->endGroup();
}

void LinkStore::store(const QString &profile, const LinkSettings &settings, bool used)
{
    if (!valid_profile_name(profile))
        return;
    const QString group = group_of(profile);
    // A profile is written whole: keys of the transport it had before go.
    remove(group);
    beginGroup(group);
    setValue(interfaceKey, settings.interface());
    setValue(timeoutKey, timeout_text(settings.timeout));
    std::visit(
        [this](const auto &t) {
            if constexpr (!is_none<decltype(t)>)
                t.store(*this);
        },
        settings.transport);
    endGroup();
    // A profile saved but not used leaves the flat keys and lastProfile untouched.
    if (!used) {
        sync();
        return;
    }

    // What an earlier version reads: the last link used, flat.
    const StoredLinkTexts flat = texts(profile);
    setValue(interfaceKey, flat.interface);
    setValue(timeoutKey, flat.timeout);
    setValue(portKey, flat.port);
    setValue(paramKey, flat.param);
    setValue(dhcpKey, flat.dhcp);
    setValue(lastProfileKey, profile);
    sync();
}
