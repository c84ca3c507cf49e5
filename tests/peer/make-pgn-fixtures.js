// Writes tests/n2k/fixtures/standard-pgns.candump: frames made by canboatjs from known field values, one
// case per message (case i is sent from address 10 + i). Run by hand: node tests/peer/make-pgn-fixtures.js
'use strict';
const fs = require('fs');
const path = require('path');
const { candump, payloadHex } = require('./frames');

const cases = [
  ['request', 59904, { pgn: 126996 }, 35],
  ['time', 126992, { sid: 1, source: 'GPS', date: '2026.03.14', time: '12:34:56.5' }],
  ['time-na', 126992, { sid: 1, source: 'GPS' }],
  ['mob', 127233, { sid: 5, mobEmitterId: 123456, manOverboardStatus: 1, activationTime: '12:00:00', positionSource: 0,
    positionDate: '2026.03.14', positionTime: '11:59:30', latitude: -33.5, longitude: 151.25, cogReference: 0, cog: 1.5,
    sog: 2.5, mmsiOfVesselOfOrigin: 235000001, mobEmitterBatteryLowStatus: 0 }],
  ['mob-na', 127233, { sid: 6, mobEmitterId: 4294967295, manOverboardStatus: 3, positionSource: 0, cogReference: 3,
    mmsiOfVesselOfOrigin: 0, mobEmitterBatteryLowStatus: 0 }],
  ['rudder', 127245, { instance: 0, position: -0.1234 }],
  ['heading', 127250, { sid: 0, heading: 1.2345, deviation: -0.01, variation: 0.05, reference: 1 }],
  ['heading-na', 127250, { sid: 0, heading: 4.5 }],
  ['attitude', 127257, { sid: 0, yaw: 0.1, pitch: -0.05, roll: 0.2 }],
  ['magvar', 127258, { sid: 0, source: 'WMM 2020', variation: -0.0873 }],
  ['engine-rapid', 127488, { instance: 1, speed: 1234.5, boostPressure: 20000 }],
  ['engine-dynamic', 127489, { instance: 0, oilPressure: 350000, oilTemperature: 360.5, temperature: 353.15,
    alternatorPotential: -1.5, fuelRate: 12.3, totalEngineHours: 442800, coolantPressure: 120000, fuelPressure: 300000,
    discreteStatus1: ['Over Temperature', 'Low Oil Pressure'], engineLoad: -5, engineTorque: 50 }],
  ['engine-dynamic-na', 127489, { instance: 2 }],
  ['transmission', 127493, { instance: 1, transmissionGear: 2, oilPressure: 200000, oilTemperature: 340.2,
    discreteStatus1: 6 }],
  ['battery', 127508, { instance: 0, voltage: 12.65, current: -3.2, temperature: 300, sid: 1 }],
  ['speed', 128259, { sid: 0, speedWaterReferenced: 3.21, speedGroundReferenced: 3.4, speedWaterReferencedType: 2 }],
  ['depth', 128267, { sid: 0, depth: 12.34, offset: -0.5, range: 100 }],
  ['log', 128275, { date: '2026.03.14', time: '10:00:00', log: 123456, tripLog: 789 }],
  ['log-na', 128275, { date: '2026.03.14', time: '10:00:00' }],
  ['position', 129025, { latitude: -33.8567844, longitude: 151.2152967 }],
  ['cogsog', 129026, { sid: 0, cogReference: 0, cog: 3.1, sog: 5.14 }],
  ['gnss', 129029, { sid: 1, date: '2026.03.14', time: '12:34:56', latitude: -33.8567844, longitude: 151.2152967,
    gnssType: 0, method: 2, integrity: 0, numberOfSvs: 9, referenceStations: 0 }],
  ['gnss-na', 129029, { sid: 1, referenceStations: 0 }],
  ['xte', 129283, { sid: 0, xteMode: 0, navigationTerminated: 1, xte: -12.34 }],
  ['navigation', 129284, { sid: 0, distanceToWaypoint: 1852.5, courseBearingReference: 1, perpendicularCrossed: 0,
    arrivalCircleEntered: 0, calculationType: 1, bearingOriginToDestinationWaypoint: 2.4,
    bearingPositionToDestinationWaypoint: 2.5, originWaypointNumber: 1, destinationWaypointNumber: 2,
    destinationLatitude: 50.1, destinationLongitude: -1.2, waypointClosingVelocity: -1.25 }],
  ['tide', 129291, { sid: 0, setReference: 0, set: 1.5, drift: 0.75 }],
  ['wind', 130306, { sid: 0, windSpeed: 7.5, windAngle: 5.5, reference: 2 }],
  ['environment', 130311, { sid: 0, temperatureSource: 1, humiditySource: 0, temperature: 293.15, humidity: 55,
    atmosphericPressure: 101300 }],
  ['temperature', 130312, { sid: 0, instance: 3, source: 14, actualTemperature: 650.15 }],
  ['pressure', 130314, { sid: 0, instance: 0, source: 0, pressure: 101325.5 }],
  ['temperature-extended', 130316, { sid: 0, instance: 0, source: 0, temperature: 285.123 }],
];

const lines = [];
cases.forEach(([name, pgn, fields, dst], i) => {
  const message = { pgn, prio: 3, src: 10 + i, dst: dst === undefined ? 255 : dst, fields };
  lines.push(`# case ${name} ${pgn} ${10 + i} ${payloadHex(message)}`);
  lines.push(...candump(message));
});
const out = path.join(__dirname, '..', 'n2k', 'fixtures', 'standard-pgns.candump');
fs.writeFileSync(out, lines.join('\n') + '\n');
console.log(`standard-pgns.candump: ${cases.length} cases`);
process.exit(0);
