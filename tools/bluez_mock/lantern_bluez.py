'''BlueZ for tests, independent of our own code: python3-dbusmock's bluez5
template with lantern toys (the project's Bluetooth LE test protocol: one
GATT service, "tx" to write commands to, "rx" to read answers from), fault
switches and a log of every write with its time.

Run it on a private bus that the test started and named in
DBUS_SYSTEM_BUS_ADDRESS:

    python3 -m dbusmock --template lantern_bluez.py -p '{"log": "...", ...}'

Parameters (all optional): "log" the write log's path, "adapter" the
adapter's name (default "hci0", "" for none), "powered" (default true),
"toys" a list of {"address", "name", "battery"}.

Log lines: "<CLOCK_MONOTONIC seconds> <what> <address> <detail>", what one
of write (hex bytes and "request" or "command"), held (a write that hangs),
connect, disconnect, read, scan-on, scan-off, power.

Control methods on "/" (interface org.bluez.Mock, besides bluez5's own):
AddToy(adapter, address, name), SetBattery(address, percent),
SetFault(name, on) with "hang-writes" (WriteValue never answers until the
fault is cleared) and "garbage-battery" (the battery answer is no reading),
PowerAdapter(adapter, on), EmitMalformed(address) (a Device1
PropertiesChanged with "Connected" as a string), Levels(address).
'''

import time

import dbus
import dbus.service
from gi.repository import GLib

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
# The bluez5 template's own methods join this one's main object.
from dbusmock.templates.bluez5 import (  # noqa: F401
    ADAPTER_IFACE, BLUEZ_MOCK_IFACE, DEVICE_IFACE, AddAdapter, RemoveAdapter,
    RemoveAdapterWithDevices)
from dbusmock.templates import bluez5

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
SUFFIX = '-51a5-4d2e-9c2b-8f3e7a1c0d01'
LANTERN = '6e7c0001' + SUFFIX
TX = '6e7c0002' + SUFFIX
RX = '6e7c0003' + SUFFIX

STATE = {'log': None, 'faults': set(), 'toys': {}, 'held': [], 'adverts': {}}


def log(what, address='-', detail=''):
    path = STATE['log']
    if not path:
        return
    with open(path, 'a', encoding='utf-8') as f:
        f.write(f'{time.monotonic():.6f} {what} {address} {detail}\n')


def root():
    return STATE['root']


def device_path(adapter, address):
    return f'/org/bluez/{adapter}/dev_' + address.replace(':', '_').upper()


def emit_props(obj, iface, props):
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [iface, props, []])


def set_props(obj, iface, props):
    for name, value in props.items():
        obj.props[iface][name] = value
    emit_props(obj, iface, props)


class Toy:
    def __init__(self, adapter, address, name, battery):
        self.adapter = adapter
        self.address = address
        self.name = name
        self.battery = battery
        self.path = device_path(adapter, address)
        self.connected = False
        self.answer = b''
        self.levels = {}


def toy_of(obj):
    for toy in STATE['toys'].values():
        if obj.path.startswith(toy.path):
            return toy
    raise dbus.exceptions.DBusException('no such toy', name='org.bluez.Error.DoesNotExist')


def adapter_powered(adapter):
    a = mockobject.objects.get('/org/bluez/' + adapter)
    return a is not None and bool(a.props[ADAPTER_IFACE]['Powered'])


# ---- GATT ----

def handle_write(toy, data):
    if not data:
        return
    op = data[0]
    if op == 0x03:
        toy.levels = {k: 0 for k in toy.levels}
    elif op == 0x01 and len(data) == 5:
        toy.levels[(data[1], data[2])] = int.from_bytes(data[3:5], 'little', signed=True)
    elif op == 0x04 and len(data) == 3:
        if data[2] == 0 and 'garbage-battery' in STATE['faults']:
            toy.answer = b'\x99\x01'
        elif data[2] == 0:
            toy.answer = bytes([0x84, data[1], 0]) + int(toy.battery).to_bytes(4, 'little')
        else:
            toy.answer = bytes([0x84, data[1], data[2]]) + (0).to_bytes(4, 'little')


def write_value(char, value, options, reply, error):  # pylint: disable=unused-argument
    toy = toy_of(char)
    data = bytes(value)
    kind = str(options.get('type', 'request'))
    if 'hang-writes' in STATE['faults']:
        log('held', toy.address, data.hex() + ' ' + kind)
        STATE['held'].append(reply)
        return
    log('write', toy.address, data.hex() + ' ' + kind)
    handle_write(toy, data)
    reply()


# Answered later when writes hang, so not a plain mock method (and not
# module-level, where the template loader would put it on "/" too).
WRITE_VALUE = dbus.service.method(CHAR_IFACE, in_signature='aya{sv}', out_signature='',
                                  async_callbacks=('reply', 'error'))(write_value)


def read_value(char, _options):
    toy = toy_of(char)
    log('read', toy.address, toy.answer.hex())
    return dbus.Array(toy.answer, signature='y')


def start_notify(char):
    set_props(char, CHAR_IFACE, {'Notifying': dbus.Boolean(True, variant_level=1)})


def stop_notify(char):
    set_props(char, CHAR_IFACE, {'Notifying': dbus.Boolean(False, variant_level=1)})


def add_gatt(toy):
    service = toy.path + '/service0010'
    manager = root()
    manager.AddObject(service, SERVICE_IFACE, {
        'UUID': dbus.String(LANTERN, variant_level=1),
        'Device': dbus.ObjectPath(toy.path, variant_level=1),
        'Primary': dbus.Boolean(True, variant_level=1),
    }, [])
    manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [
        dbus.ObjectPath(service), {SERVICE_IFACE: mockobject.objects[service].props[SERVICE_IFACE]}])
    for n, (uuid, flags) in enumerate(((TX, ['write', 'write-without-response']),
                                       (RX, ['read', 'notify']))):
        path = f'{service}/char{0x11 + 2 * n:04x}'
        manager.AddObject(path, CHAR_IFACE, {
            'UUID': dbus.String(uuid, variant_level=1),
            'Service': dbus.ObjectPath(service, variant_level=1),
            'Flags': dbus.Array(flags, signature='s', variant_level=1),
            'Value': dbus.Array([], signature='y', variant_level=1),
            'Notifying': dbus.Boolean(False, variant_level=1),
        }, [
            ('ReadValue', 'a{sv}', 'ay', read_value),
            ('StartNotify', '', '', start_notify),
            ('StopNotify', '', '', stop_notify),
        ])
        char = mockobject.objects[path]
        char.methods[CHAR_IFACE]['WriteValue'] = ('aya{sv}', '', None, WRITE_VALUE)
        manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [
            dbus.ObjectPath(path), {CHAR_IFACE: char.props[CHAR_IFACE]}])


def remove_gatt(toy):
    manager = root()
    gatt = sorted((p for p in mockobject.objects if p.startswith(toy.path + '/')), reverse=True)
    for path in gatt:
        iface = CHAR_IFACE if '/char' in path else SERVICE_IFACE
        manager.RemoveObject(path)
        manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                           [dbus.ObjectPath(path), [iface]])


# ---- Devices ----

def drop_link(toy, why):
    if not toy.connected:
        return
    toy.connected = False
    log('disconnect', toy.address, why)
    device = mockobject.objects[toy.path]
    device.connected = False
    set_props(device, DEVICE_IFACE, {
        'Connected': dbus.Boolean(False, variant_level=1),
        'ServicesResolved': dbus.Boolean(False, variant_level=1),
    })
    remove_gatt(toy)


def connect(device):
    toy = toy_of(device)
    if not adapter_powered(toy.adapter):
        raise dbus.exceptions.DBusException('Resource Not Ready', name='org.bluez.Error.NotReady')
    if toy.connected:
        raise dbus.exceptions.DBusException('Already Connected',
                                            name='org.bluez.Error.AlreadyConnected')
    toy.connected = True
    device.connected = True
    log('connect', toy.address)
    set_props(device, DEVICE_IFACE, {'Connected': dbus.Boolean(True, variant_level=1)})
    add_gatt(toy)
    set_props(device, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True, variant_level=1)})


def disconnect(device):
    toy = toy_of(device)
    if not toy.connected:
        raise dbus.exceptions.DBusException('Not Connected', name='org.bluez.Error.NotConnected')
    drop_link(toy, 'asked')


def add_toy(adapter, address, name, battery=64):
    toy = Toy(adapter, address, name, battery)
    STATE['toys'][address] = toy
    props = {
        'Address': dbus.String(address, variant_level=1),
        'AddressType': dbus.String('random', variant_level=1),
        'Name': dbus.String(name, variant_level=1),
        'Alias': dbus.String(name, variant_level=1),
        'UUIDs': dbus.Array([LANTERN], signature='s', variant_level=1),
        'Paired': dbus.Boolean(False, variant_level=1),
        'Connected': dbus.Boolean(False, variant_level=1),
        'ServicesResolved': dbus.Boolean(False, variant_level=1),
        'Adapter': dbus.ObjectPath('/org/bluez/' + adapter, variant_level=1),
        'RSSI': dbus.Int16(-50, variant_level=1),
        'ManufacturerData': dbus.Dictionary({}, signature='qv', variant_level=1),
    }
    manager = root()
    manager.AddObject(toy.path, DEVICE_IFACE, props, [
        ('Connect', '', '', connect),
        ('Disconnect', '', '', disconnect),
    ])
    manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                       [dbus.ObjectPath(toy.path), {DEVICE_IFACE: props}])
    return toy.path


def advertise(adapter, generation):
    '''While discovering, each toy's advert is seen again about every second.'''
    a = mockobject.objects.get('/org/bluez/' + adapter)
    if a is None or not a.props[ADAPTER_IFACE]['Discovering'] or \
            STATE['adverts'].get(adapter) != generation:
        return False
    for toy in STATE['toys'].values():
        if toy.adapter == adapter and not toy.connected and toy.path in mockobject.objects:
            device = mockobject.objects[toy.path]
            rssi = -50 if int(device.props[DEVICE_IFACE]['RSSI']) != -50 else -51
            set_props(device, DEVICE_IFACE, {'RSSI': dbus.Int16(rssi, variant_level=1)})
    return True


def start_discovery(adapter_obj):
    name = adapter_obj.path.rsplit('/', 1)[1]
    if not adapter_obj.props[ADAPTER_IFACE]['Powered']:
        raise dbus.exceptions.DBusException('Resource Not Ready', name='org.bluez.Error.NotReady')
    bluez5.StartDiscovery(adapter_obj)
    log('scan-on', name)
    generation = STATE['adverts'].get(name, 0) + 1
    STATE['adverts'][name] = generation
    advertise(name, generation)
    GLib.timeout_add(1000, advertise, name, generation)


def stop_discovery(adapter_obj):
    name = adapter_obj.path.rsplit('/', 1)[1]
    if not adapter_obj.props[ADAPTER_IFACE]['Powered']:
        raise dbus.exceptions.DBusException('Resource Not Ready', name='org.bluez.Error.NotReady')
    bluez5.StopDiscovery(adapter_obj)
    log('scan-off', name)


def add_adapter(name, powered):
    path = AddAdapter(root(), name, 'hushlantern-test')
    a = mockobject.objects[path]
    a.AddMethod(ADAPTER_IFACE, 'StartDiscovery', '', '', start_discovery)
    a.AddMethod(ADAPTER_IFACE, 'StopDiscovery', '', '', stop_discovery)
    if not powered:
        a.props[ADAPTER_IFACE]['Powered'] = dbus.Boolean(False, variant_level=1)
    return path


# ---- Control ----

@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sss', out_signature='s')
def AddToy(_self, adapter, address, name):
    return add_toy(adapter, address, name)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='si', out_signature='')
def SetBattery(_self, address, percent):
    STATE['toys'][address].battery = percent


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='a{si}')
def Levels(_self, address):
    toy = STATE['toys'][address]
    return {f'{f}/{t}': v for (f, t), v in toy.levels.items()}


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sb', out_signature='')
def SetFault(_self, name, on):
    if on:
        STATE['faults'].add(str(name))
        return
    STATE['faults'].discard(str(name))
    if name == 'hang-writes':
        held, STATE['held'] = STATE['held'], []
        for reply in held:
            reply()


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sb', out_signature='')
def PowerAdapter(_self, adapter, on):
    a = mockobject.objects['/org/bluez/' + adapter]
    log('power', adapter, 'on' if on else 'off')
    if not on:
        for toy in STATE['toys'].values():
            if toy.adapter == adapter:
                drop_link(toy, 'powered off')
        a.props[ADAPTER_IFACE]['Discovering'] = dbus.Boolean(False, variant_level=1)
    set_props(a, ADAPTER_IFACE, {
        'Powered': dbus.Boolean(bool(on), variant_level=1),
        'Discovering': dbus.Boolean(bool(a.props[ADAPTER_IFACE]['Discovering']), variant_level=1),
    })


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def EmitMalformed(_self, address):
    device = mockobject.objects[STATE['toys'][address].path]
    emit_props(device, DEVICE_IFACE, {'Connected': dbus.String('no', variant_level=1)})


def set_up(parameters):
    adapter = parameters.get('adapter', 'hci0')
    if adapter:
        add_adapter(adapter, parameters.get('powered', True))
        for t in parameters.get('toys', []):
            add_toy(adapter, t['address'], t['name'], t.get('battery', 64))
    log('ready')
    return False


def load(mock, parameters):
    STATE['root'] = mock
    bluez5.load(mock, parameters)
    STATE['log'] = parameters.get('log')
    # bluez5 finds "/" among the mock's objects, which it joins after load.
    GLib.idle_add(set_up, parameters)
