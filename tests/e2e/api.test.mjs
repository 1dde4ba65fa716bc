// The integration API as an outside developer meets it: a key minted on its settings page, the OpenAPI
// document checked by an OpenAPI validator, every example request in it posted and accepted, and the
// interactive documentation posting a sale with "Try it out".
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Validator } from '@seriousme/openapi-schema-validator';
import { shot, startApp } from './harness.mjs';

describe('integration API', { timeout: 300_000 }, () => {
  let app;
  let page;
  let key;
  let spec;
  // The scene the document's examples name: customer 1 (the walk-in customer), item 1 (a service),
  // supplier 2, money accounts 1 (cash) and 2 (bank).
  before(async () => {
    app = await startApp();
    page = app.page;
    const item = await app.post('/items/save', { name: 'Delivery', uom: 'pcs', is_service: 'on', retail_tmt: '25' });
    assert.equal(item.status(), 303, `service item saved: ${await item.text()}`);
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Kargo Hyzmat' });
    assert.equal(supplier.id, 2);
  });
  after(() => app?.close());

  it('an administrator mints a key that is shown once', async () => {
    await page.goto(`${app.url}/settings/api-keys`);
    await page.fill('#ak-label', 'Web shop');
    await page.selectOption('#ak-scope', 'write');
    await Promise.all([page.waitForLoadState('load'), page.click('#api-key-create button[type=submit]')]);
    key = (await page.locator('#api-new-key code').textContent()).trim();
    assert.match(key, /^qbk_gul-dukany_[0-9a-f]{48}$/);
    await shot(page, 'api-keys.png');
    await page.goto(`${app.url}/settings/api-keys`);
    assert.equal(await page.locator('#api-new-key').count(), 0);
    assert.ok(!(await page.content()).includes(key), 'the list never shows the key again');
    assert.match(await page.locator('#api-keys tbody').textContent(), /Web shop/);
  });

  it('the OpenAPI document passes an OpenAPI validator', async () => {
    const res = await fetch(`${app.url}/api/v1/openapi.json`);
    assert.equal(res.status, 200);
    spec = await res.json();
    assert.equal(spec.info.title, 'Quobanta API');
    const result = await new Validator().validate(spec);
    assert.ok(result.valid, JSON.stringify(result.errors, null, 2));
    for (const route of ['/sales', '/purchases', '/expenses', '/payments', '/credit-notes', '/items', '/customers',
      '/suppliers', '/void']) {
      assert.ok(spec.paths[route]?.post?.requestBody, `${route} is documented with its body`);
    }
    for (const route of ['/items/{iid}', '/customers/{pid}', '/suppliers/{pid}', '/sales/{sale_id}',
      '/purchases/{pid}', '/expenses/{eid}']) {
      assert.ok(spec.paths[route]?.patch?.requestBody, `PATCH ${route} is documented with its body`);
    }
    for (const route of ['/items', '/stock', '/customers', '/suppliers', '/customers/{pid}/statement',
      '/suppliers/{pid}/statement', '/sales', '/sales/{sale_id}', '/purchases', '/purchases/{pid}', '/expenses',
      '/payments', '/payments/{pmid}', '/coa', '/accounts', '/changes']) {
      assert.ok(spec.paths[route]?.get?.responses?.['200']?.content, `GET ${route} is documented with its answer`);
    }
  });

  it('the docs page posts a sale with "Try it out"', async () => {
    await page.goto(`${app.url}/api/v1/docs`);
    await page.waitForSelector('.swagger-ui .opblock');
    for (const id of ['Changes-get_changes', 'Catalog-get_items', 'Catalog-post_items', 'Parties-get_customers',
      'Parties-get_suppliers__pid_int__statement', 'Documents-post_void', 'Documents-patch_sales__sale_id_int_']) {
      assert.equal(await page.locator(`#operations-${id}`).count(), 1, `the docs page lists ${id}`);
    }
    await page.click('.swagger-ui .btn.authorize');
    const bearer = page.locator('.modal-ux .auth-container').filter({ hasText: 'bearerAuth' });
    await bearer.locator('input').fill(key);
    await bearer.locator('button.authorize').click();
    await page.click('.modal-ux .btn-done');
    const op = page.locator('#operations-Documents-post_sales');
    await op.locator('.opblock-summary').click();
    await op.locator('button.try-out__btn').click();
    const body = JSON.parse(await op.locator('textarea.body-param__text').inputValue());
    body.external_ref = 'DOCS-TRY-1';
    await op.locator('textarea.body-param__text').fill(JSON.stringify(body, null, 2));
    await op.locator('button.execute').click();
    const status = op.locator('.live-responses-table tbody .response-col_status').first();
    await status.waitFor();
    await shot(page, 'api-docs-try.png');
    assert.equal((await status.textContent()).trim(), '201');
    assert.match(await op.locator('.live-responses-table tbody .response-col_description').first().textContent(), /S-\d{8}-\d{4}/);
  });

  it('every example request of the document is accepted', async () => {
    // Sales first: the cash they bring in pays the credit note's refund.
    const order = ['/sales', '/payments', '/purchases', '/expenses', '/credit-notes'];
    for (const route of order) {
      const example = spec.paths[route].post.requestBody.content['application/json'].example;
      assert.ok(example, `${route} has an example`);
      const res = await fetch(`${app.url}/api/v1${route}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(example),
      });
      assert.equal(res.status, 201, `${route}: ${await res.text()}`);
      const again = await fetch(`${app.url}/api/v1${route}`, {
        method: 'POST',
        headers: { 'X-API-Key': key, 'Content-Type': 'application/json' },
        body: JSON.stringify(example),
      });
      assert.equal(again.status, 200, `${route} replayed`);
    }
    // Customers and suppliers share their body and its example: the customer's ref is refused to a supplier.
    for (const [route, statuses, ref] of [['/items', [201, 200]], ['/customers', [201, 200]], ['/suppliers', [409]],
      ['/suppliers', [201, 200], 'ERP-SUP-12']]) {
      const example = { ...spec.paths[route].post.requestBody.content['application/json'].example };
      if (ref) example.external_ref = ref;
      for (const status of statuses) {
        const res = await fetch(`${app.url}/api/v1${route}`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
          body: JSON.stringify(example),
        });
        assert.equal(res.status, status, `${route}: ${await res.text()}`);
      }
    }
    const voiding = spec.paths['/void'].post.requestBody.content['application/json'].example;
    for (const already of [undefined, true]) {
      const res = await fetch(`${app.url}/api/v1/void`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(voiding),
      });
      const answer = await res.json();
      assert.equal(res.status, 200, JSON.stringify(answer));
      assert.equal(answer.already, already);
    }
    const changes = await (await fetch(`${app.url}/api/v1/changes?since_id=0&limit=500`, { headers: { 'X-API-Key': key } })).json();
    assert.deepEqual(changes.events.map((e) => e.event).slice(-4),
      ['item.created', 'party.created', 'party.created', 'document.voided']);
  });
});
