import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { pageWebSearch, weatherLookup, weatherPlace, weatherText, type Fetcher } from '../src/bridge/webSearch';
import { endpoint, ENDPOINT_OVERRIDES_GLOBAL } from '../src/endpoints';
import { installStorage } from './fakeStorage';

beforeEach(() => {
  installStorage();
});

/** Answers by the first key that the requested address contains; records every request. */
function fakeFetch(routes: Record<string, unknown>) {
  const requested: string[] = [];
  const fetcher: Fetcher = async (url) => {
    requested.push(url);
    const hit = Object.keys(routes).find((key) => url.includes(key));
    if (!hit) return { ok: false, json: async () => ({}) };
    const body = routes[hit];
    if (body instanceof Error) throw body;
    return { ok: true, json: async () => body };
  };
  return { fetcher, requested };
}

describe('weather place', () => {
  it.each([
    ['weather in Austin, TX', { city: 'Austin', region: 'texas' }],
    ["what's the forecast for Portland ME today", { city: 'Portland', region: 'maine' }],
    ['temperature in Paris, France?', { city: 'Paris', region: 'france' }],
    ['how cold is it around Oslo right now please', { city: 'Oslo', region: '' }],
    ['is it raining in New York City tonight', { city: 'New York City', region: '' }],
    ['Berlin weather', { city: 'Berlin', region: '' }],
    ['weather', null],
    ['tell me about Austin', null],
  ])('%j', (query, place) => {
    expect(weatherPlace(query)).toEqual(place);
  });
});

const GEO = {
  results: [
    { name: 'Austin', admin1: 'Minnesota', country: 'United States', country_code: 'US', latitude: 43.6, longitude: -92.9 },
    { name: 'Austin', admin1: 'Texas', country: 'United States', country_code: 'US', latitude: 30.2, longitude: -97.7 },
  ],
};
const FORECAST = {
  timezone_abbreviation: 'CST',
  current: { time: '2025-01-31T12:00', temperature_2m: 68, apparent_temperature: 66.44, relative_humidity_2m: 40.6, wind_speed_10m: 5.25, weather_code: 2 },
  daily: { temperature_2m_max: [71.6], temperature_2m_min: [50.2], precipitation_probability_max: [10] },
};

describe('weather lookup', () => {
  it('prefers the result in the named state and writes the snippet', async () => {
    const { fetcher, requested } = fakeFetch({ '/v1/search': GEO, '/v1/forecast': FORECAST });
    const result = await weatherLookup('weather in Austin, TX', fetcher);
    expect(requested[0]).toBe(`${endpoint('open_meteo_geocoding')}/v1/search?name=Austin&count=5&language=en&format=json`);
    expect(requested[1]).toContain('latitude=30.2&longitude=-97.7&current=');
    expect(result).toEqual({
      title: 'Live Weather — Austin, Texas, United States',
      url: endpoint('open_meteo_home'),
      snippet:
        'Live weather for Austin, Texas, United States (observed 2025-01-31T12:00 CST): 68.0°F (20.0°C), feels like 66.4°F, Partly cloudy, humidity 41%, wind 5.3 mph. Today\'s forecast: High 72°F / Low 50°F (10% precip chance).',
      engine: 'Open-Meteo Live Weather',
    });
  });

  it('ends after "mph." without daily values', async () => {
    const { fetcher } = fakeFetch({ '/v1/search': GEO, '/v1/forecast': { ...FORECAST, daily: undefined } });
    expect((await weatherLookup('weather in Austin', fetcher))?.snippet).toMatch(/mph\.$/);
  });

  it.each([
    ['no geocoding results', { '/v1/search': { results: [] } }],
    ['a failing forecast', { '/v1/search': GEO, '/v1/forecast': new Error('offline') }],
    ['a forecast without a temperature', { '/v1/search': GEO, '/v1/forecast': { current: { temperature_2m: 'n/a' } } }],
  ])('gives nothing for %s', async (_name, routes) => {
    expect(await weatherLookup('weather in Austin', fakeFetch(routes).fetcher)).toBeNull();
  });

  it('names unknown codes "Variable conditions"', () => {
    expect(weatherText(4)).toBe('Variable conditions');
    expect(weatherText(99)).toBe('Thunderstorm with hail');
  });
});

describe('page search cascade', () => {
  const topics = (n: number) => Array.from({ length: n }, (_, i) => ({ Text: `Topic ${i} - about it`, FirstURL: `https://duckduckgo.test/${i}` }));

  it('does not ask Wikipedia when DuckDuckGo gave two results', async () => {
    const { fetcher, requested } = fakeFetch({ 'api.duckduckgo': { AbstractText: 'An answer', Heading: '', RelatedTopics: topics(1) } });
    const results = await pageWebSearch('rust language', fetcher);
    expect(results.map((r) => [r.title, r.engine])).toEqual([
      ['rust language', 'DuckDuckGo'],
      ['Topic 0', 'DuckDuckGo'],
    ]);
    expect(requested.some((u) => u.includes('wikipedia'))).toBe(false);
  });

  it('asks Wikipedia with one result and strips its markup', async () => {
    const { fetcher } = fakeFetch({
      'api.duckduckgo': { RelatedTopics: topics(1) },
      wikipedia: { query: { search: [{ title: 'Rust (language)', snippet: 'A <span class="m">systems</span> language' }, { title: '', snippet: 'x' }] } },
    });
    const results = await pageWebSearch('rust', fetcher);
    expect(results[1]).toEqual({
      title: 'Rust (language)',
      url: `${endpoint('wikipedia')}/wiki/Rust_(language)`,
      snippet: 'A systems language',
      engine: 'Wikipedia',
    });
    expect(results).toHaveLength(2);
  });

  it('swallows every failure and answers an empty list', async () => {
    const { fetcher } = fakeFetch({ 'api.duckduckgo': new Error('down'), wikipedia: new Error('down') });
    expect(await pageWebSearch('anything', fetcher)).toEqual([]);
  });
});

describe('endpoint overrides', () => {
  afterEach(() => {
    delete (globalThis as Record<string, unknown>)[ENDPOINT_OVERRIDES_GLOBAL];
  });

  it('takes an http(s) override for a known id only', () => {
    (globalThis as Record<string, unknown>)[ENDPOINT_OVERRIDES_GLOBAL] = {
      wikipedia: 'http://127.0.0.1:9/',
      duckduckgo_api: 'file:///etc/passwd',
      unknown_id: 'http://127.0.0.1:1',
    };
    expect(endpoint('wikipedia')).toBe('http://127.0.0.1:9');
    expect(endpoint('duckduckgo_api')).toBe('https://api.duckduckgo.com');
  });

  it('ignores the old storage key, which anything that writes storage could set', () => {
    const storage = installStorage();
    storage.setItem('quorvane_endpoint_overrides', JSON.stringify({ wikipedia: 'http://127.0.0.1:9' }));
    expect(endpoint('wikipedia')).toBe('https://en.wikipedia.org');
  });
});
